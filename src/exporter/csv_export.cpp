#include "exporter/csv_export.h"

#include "common/fs.h"
#include "contacts/contact_lookup.h"
#include "exporter/csv_format.h"
#include "exporter/display_time.h"

#include <QHash>

namespace qb {

namespace {

constexpr qsizetype FLUSH_BYTES = 1 << 20;

} // namespace

QString _sender_text(const QString& handle, const ContactLookup* contact_lookup) {
    if (contact_lookup == nullptr || handle.isEmpty()) {
        return handle;
    }
    const std::optional<QString> name = contact_lookup->resolve(handle);
    if (name && !name->isEmpty() && *name != handle) {
        return QStringLiteral("%1 (%2)").arg(*name, handle);
    }
    return handle;
}

QString _spreadsheet_text(const QString& text) {
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formula_starts.contains(text.front())) {
        return u'\'' + text;
    }
    return text;
}

QString _spreadsheet_note(qsizetype guarded_cells) {
    return QStringLiteral("%1 cell(s) of conversation.csv began with =, +, - or @ and were written with an "
                          "apostrophe in front, so that a spreadsheet shows them as text instead of running "
                          "them as formulas; the HTML transcript keeps the exact text.")
        .arg(guarded_cells);
}

qsizetype export_csv(const QString& output_path, const std::vector<FilteredMessage>& messages,
                     const ContactLookup* contact_lookup) {
    // Written beside its name and moved into place whole; the export's staging folder is published
    // as a whole afterwards, so the file need not be synced on its own.
    AtomicFile file(output_path, AtomicFile::Durability::Flushed);
    QByteArray buffer(CSV_UTF8_BOM);
    buffer.reserve(FLUSH_BYTES + 4096);
    append_csv_row(buffer, {QStringLiteral("DateTime"), QStringLiteral("Direction"),
                            QStringLiteral("Contact"), QStringLiteral("Message")});
    const auto flush = [&] {
        file.write(buffer);
        buffer.clear();
    };
    qsizetype guarded = 0;
    const auto cell = [&guarded](const QString& text) {
        QString safe = _spreadsheet_text(text);
        guarded += safe.size() != text.size() ? 1 : 0;
        return safe.toUtf8();
    };
    // A conversation has few handles; their fields are worked out once (and counted on every row).
    QHash<QString, std::pair<QByteArray, bool>> contacts;
    for (const FilteredMessage& item : messages) {
        const MessageRecord& message = *item.message;
        const QString handle = message.handle.value_or(QString());
        auto contact = contacts.constFind(handle);
        if (contact == contacts.constEnd()) {
            const QString sender = _sender_text(handle, contact_lookup);
            const QString safe = _spreadsheet_text(sender);
            QByteArray field;
            append_csv_field(field, safe.toUtf8());
            contact = contacts.insert(handle, {field, safe.size() != sender.size()});
        }
        guarded += contact->second ? 1 : 0;
        QString text = resolved_message_text(message).first;
        if (text.isEmpty()) {
            text = u'[' + message_content_note(message, false) + u']';
        }
        if (item.local_time) {
            append_csv_field(buffer, format_time_with_offset(*item.local_time, item.utc_offset).toUtf8());
        }
        buffer += message.is_from_me != 0 ? ",Me," : ",Them,";
        buffer += contact->first;
        buffer += ',';
        append_csv_field(buffer, cell(text));
        buffer += "\r\n";
        if (buffer.size() >= FLUSH_BYTES) {
            flush();
        }
    }
    flush();
    file.commit();
    return guarded;
}

} // namespace qb
