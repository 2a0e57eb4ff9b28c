#include "exporter/csv_export.h"
#include "exporter/transcript_render.h"

namespace qb {

namespace {

void write_day_break(TranscriptRun& run, const FilteredMessage& item) {
    if (!item.local_time) {
        return; // an undated message neither writes nor resets a separator
    }
    const QDate day = item.local_time->date();
    if (!run.last_day || *run.last_day != day) {
        run.out.raw("<div class=\"daybreak\"><span>");
        run.out.escaped(format_day_label(day));
        run.out.raw("</span></div>");
        run.last_day = day;
    }
}

// The text to show, with the subject on its first line.
QString bubble_text(TranscriptRun& run, const MessageRecord& message) {
    auto [text, was_decoded] = resolved_message_text(message);
    if (was_decoded) {
        ++run.counts.decoded;
    }
    const QString subject = message.subject.value_or(QString());
    if (!subject.isEmpty()) {
        text = (subject + u'\n' + text).trimmed();
    }
    return text;
}

void write_time(TranscriptRun& run, const FilteredMessage& item) {
    if (item.local_time) {
        run.out.raw("<div class=\"time\">");
        run.out.escaped(format_time_12h_zone(*item.local_time, item.utc_offset, run.zones));
        run.out.raw("</div>");
    }
}

// A message as a bubble: sender, text, attachments, a note when there is nothing to show, time.
void write_bubble(TranscriptRun& run, const FilteredMessage& item, const MessageView& view) {
    const MessageRecord& message = *view.record;
    const bool from_me = message.is_from_me != 0;
    DocumentWriter& out = run.out;
    out.raw(from_me ? "<div class=\"msgrow me\"><div class=\"bubble\">"
                    : "<div class=\"msgrow \"><div class=\"bubble\">");
    const QString handle = message.handle.value_or(QString());
    const QString sender = run.sender_of(handle);
    if (!from_me && !handle.isEmpty()) {
        out.raw("<div class=\"sender\">");
        out.escaped(sender);
        out.raw("</div>");
    }
    const QString text = bubble_text(run, message);
    SplitAttachments split;
    const bool with_attachments = run.options.include_attachments;
    if (with_attachments && !view.attachments_failed) {
        split = split_attachments(view.attachments, run.counts);
    } else if (with_attachments) {
        ++run.counts.status_counts[ATTACHMENT_PROCESSING_FAILED];
    }
    if (!text.isEmpty()) {
        out.escaped_lines(text);
    }
    if (with_attachments && view.attachments_failed) {
        out.raw("<div class=\"attach\">[Attachment processing failed for this message; the export continues "
                "with a limitation note.]</div>");
    }
    for (const AttachmentRecord* attachment : split.usable) {
        run.attachments.write(out, *attachment, item, sender, run.counts);
    }
    if (text.isEmpty() && split.usable.empty()) {
        ++run.counts.unresolved;
        out.raw("<div class=\"systemnote\">[");
        out.escaped(message_content_note(message, split.had_plugin_payload));
        out.raw("]</div>");
    }
    write_time(run, item);
    out.raw("</div></div>");
}

} // namespace

QString TranscriptRun::sender_of(const QString& handle) {
    auto sender = senders.constFind(handle);
    if (sender == senders.constEnd()) {
        sender = senders.insert(handle, _sender_text(handle, options.contact_lookup));
    }
    return *sender;
}

void write_message(TranscriptRun& run, const FilteredMessage& item) {
    write_day_break(run, item);
    write_bubble(run, item, run.model.view(*item.message));
}

} // namespace qb
