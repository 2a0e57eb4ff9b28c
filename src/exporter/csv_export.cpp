#include "exporter/csv_export.h"

#include "common/fs.h"
#include "contacts/contact_lookup.h"
#include "exporter/csv_format.h"
#include "exporter/display_time.h"
#include "exporter/message_model.h"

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

QString _csv_message_field(const MessageRecord& message, const ConversationModel* model) {
    QString text = resolved_message_text(message).first;
    const RichContent* rich =
        model != nullptr && model->has_rich_content() ? model->view(message).rich : nullptr;
    if (rich != nullptr) {
        QStringList extra;
        if (!rich->transcription.isEmpty()) {
            extra << QStringLiteral("[Audio message transcription: \u201c%1\u201d]").arg(rich->transcription);
        }
        if (rich->card) {
            extra << u'[' + card_text(*rich->card) + u']';
        }
        if (!extra.isEmpty()) {
            // The placeholder characters marking where the content sits say nothing the brackets do not.
            text = text.remove(QChar(0xFFFC)).trimmed();
            return (text.isEmpty() ? QString() : text + u'\n') + extra.join(u'\n');
        }
    }
    if (text.isEmpty()) {
        text = u'[' + message_content_note(message, false) + u']';
    }
    return text;
}

void export_csv(const QString& output_path, const std::vector<FilteredMessage>& messages,
                const ContactLookup* contact_lookup, const ConversationModel* model) {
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
    // A conversation has few handles; their fields are worked out once.
    QHash<QString, QByteArray> contacts;
    for (const FilteredMessage& item : messages) {
        const MessageRecord& message = *item.message;
        const QString handle = message.handle.value_or(QString());
        auto contact = contacts.constFind(handle);
        if (contact == contacts.constEnd()) {
            QByteArray field;
            append_csv_field(field, _sender_text(handle, contact_lookup).toUtf8());
            contact = contacts.insert(handle, field);
        }
        const QString text = _csv_message_field(message, model);
        if (item.local_time) {
            append_csv_field(buffer, format_time_with_offset(*item.local_time, item.utc_offset).toUtf8());
        }
        buffer += message.is_from_me != 0 ? ",Me," : ",Them,";
        buffer += *contact;
        buffer += ',';
        append_csv_field(buffer, text.toUtf8());
        buffer += "\r\n";
        if (buffer.size() >= FLUSH_BYTES) {
            flush();
        }
    }
    flush();
    file.commit();
}

} // namespace qb
