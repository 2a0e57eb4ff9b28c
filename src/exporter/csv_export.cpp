/*
 * Writes a conversation's messages as conversation.csv, one row per message. Rows are built into a
 * byte buffer that starts with the byte-order mark and is written out in pieces of about a
 * megabyte, and the file is committed only after the last piece. Each Message cell comes from
 * _csv_message_field, which uses _related_message_cell when the model shows relations and
 * otherwise gives the text plus the card and transcription lines. Contact and Message cells pass
 * through _spreadsheet_text, and the number of cells it changed is returned so that
 * _spreadsheet_note can report it.
 */
#include "exporter/csv_export.h"

#include "common/fs.h"
#include "contacts/contact_lookup.h"
#include "exporter/csv_format.h"
#include "exporter/display_time.h"
#include "exporter/relation_texts.h"

#include <QHash>

namespace qb {

namespace {

// The buffer is written to the file once it holds this many bytes (1 MiB). The reserve below adds
// 4096 bytes of slack so that the row that crosses the limit does not make it grow.
constexpr qsizetype FLUSH_BYTES = 1 << 20;

// A time in the table's form, from an Apple timestamp in nanoseconds.
QString cell_time(qint64 ns) {
    // A throwaway record carries only the date, so the message time conversion can be reused. The
    // result is empty when no local time comes out.
    MessageRecord moment;
    moment.date = ns;
    const auto local = _message_local_time(moment);
    return local ? format_time_with_offset(local->first, local->second) : QString();
}

// " [edited; earlier: “…” at {time}; …]"
QString edit_note(const MessageRelations& relations) {
    QStringList earlier;
    for (const PartVersion& version : relations.earlier_versions) {
        QString entry = u'\u201C' + version.text + u'\u201D';
        if (version.date) {
            // An earlier version's date is in seconds, and cell_time takes nanoseconds, so 12.5
            // becomes 12500000000.
            entry += QStringLiteral(" at ") + cell_time(static_cast<qint64>(*version.date * 1e9));
        }
        earlier << entry;
    }
    // Without earlier texts the note can only say when the edit happened, or that one happened.
    if (earlier.isEmpty()) {
        return relations.edited_at ? QStringLiteral(" [edited at %1]").arg(cell_time(*relations.edited_at))
                                   : QStringLiteral(" [edited]");
    }
    return QStringLiteral(" [edited; earlier: %1]").arg(earlier.join(QStringLiteral("; ")));
}

// A message's card and an audio message's transcription, each in square brackets on a line of its own;
// empty when it has neither.
QString rich_lines(const MessageView& view) {
    if (view.rich == nullptr) {
        return {};
    }
    QStringList lines;
    if (!view.rich->transcription.isEmpty()) {
        lines
            << QStringLiteral("[Audio message transcription: \u201c%1\u201d]").arg(view.rich->transcription);
    }
    if (view.rich->card) {
        lines << u'[' + card_text(*view.rich->card) + u']';
    }
    return lines.join(u'\n');
}

// The text and the lines under it, either of which may be empty.
QString joined_lines(const QString& text, const QString& under) {
    // When either part is empty the parts are joined without a newline, so the cell never starts
    // or ends with a blank line.
    if (under.isEmpty() || text.isEmpty()) {
        return text + under;
    }
    return text + u'\n' + under;
}

} // namespace

QString _related_message_cell(const ConversationModel& model, const MessageView& view) {
    const MessageRecord& message = *view.record;
    // A reaction that can be read is described on its own, through the text it reacted to, and
    // nothing else about the message is shown.
    if (view.reaction != nullptr && view.reaction->readable) {
        return reaction_cell(*view.reaction, reacted_text(model, *view.reaction, message));
    }
    QString text = resolved_message_text(message).first;
    const QString rich = rich_lines(view);
    if (!rich.isEmpty()) {
        // With a card or transcription present, the U+FFFC placeholders are dropped. A text made
        // only of placeholders is shown as the names of its attachments instead.
        text = text.remove(QChar(0xFFFC)).trimmed();
    } else if (text.contains(QChar(0xFFFC)) && QString(text).remove(QChar(0xFFFC)).trimmed().isEmpty()) {
        text = attachment_names(view);
    }
    const MessageRelations* relations = view.relations;
    if (relations != nullptr && relations->unsent) {
        const QString unsent = relations->unsent_at
                                   ? QStringLiteral("[Unsent at %1]").arg(cell_time(*relations->unsent_at))
                                   : QStringLiteral("[Unsent]");
        // An unsent message gets no edit note. Its unsent marker follows the text after a space,
        // or stands alone when there is no text.
        return joined_lines(text.isEmpty() ? unsent : text + u' ' + unsent, rich);
    }
    if (text.isEmpty()) {
        // The content note is used only when the message has neither text nor rich lines.
        return rich.isEmpty() ? u'[' + message_content_note(message, false) + u']' : rich;
    }
    if (relations != nullptr && (relations->edited_at || !relations->earlier_versions.empty())) {
        text += edit_note(*relations);
    }
    return joined_lines(text, rich);
}

QString _sender_text(const QString& handle, const ContactLookup* contact_lookup) {
    if (contact_lookup == nullptr || handle.isEmpty()) {
        return handle;
    }
    const std::optional<QString> name = contact_lookup->resolve(handle);
    // The name is shown only when it is non-empty and differs from the handle.
    if (name && !name->isEmpty() && *name != handle) {
        return QStringLiteral("%1 (%2)").arg(*name, handle);
    }
    return handle;
}

QString _csv_message_field(const MessageRecord& message, const ConversationModel* model) {
    // Shown relations take precedence over the plain text-and-rich form.
    if (model != nullptr && model->relations_shown()) {
        return _related_message_cell(*model, model->view(message));
    }
    QString text = resolved_message_text(message).first;
    const QString rich =
        model != nullptr && model->has_rich_content() ? rich_lines(model->view(message)) : QString();
    if (!rich.isEmpty()) {
        // The placeholder characters marking where the content sits say nothing the brackets do not.
        return joined_lines(text.remove(QChar(0xFFFC)).trimmed(), rich);
    }
    if (text.isEmpty()) {
        text = u'[' + message_content_note(message, false) + u']';
    }
    return text;
}

QString _spreadsheet_text(const QString& text) {
    // Tab and carriage return are guarded as well, because spreadsheets also treat them as formula
    // starts.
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
    qsizetype guarded = 0;
    // A guarded cell is exactly one character longer than the original (the apostrophe), so a
    // length change counts it.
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
            // The quoted field and whether it was guarded are kept together, so each row can add
            // to the count without working them out again.
            contact = contacts.insert(handle, {field, safe.size() != sender.size()});
        }
        guarded += contact->second ? 1 : 0;
        const QString text = _csv_message_field(message, model);
        // Without a local time the DateTime cell stays empty, and the row then begins with the
        // comma that follows.
        if (item.local_time) {
            append_csv_field(buffer, format_time_with_offset(*item.local_time, item.utc_offset).toUtf8());
        }
        // Both literals carry the comma on each side, so they also separate the neighbouring
        // cells.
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
    // The count covers both Contact and Message cells, one for each row on which a cell was
    // guarded.
    return guarded;
}

} // namespace qb
