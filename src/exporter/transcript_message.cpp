#include "exporter/csv_export.h"
#include "exporter/transcript_render.h"

#include <algorithm>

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

// The text to show, with the subject on its first line; shown with relations, without the characters
// that stand for the attachments.
QString bubble_text(TranscriptRun& run, const MessageRecord& message, QString& raw) {
    auto [text, was_decoded] = resolved_message_text(message);
    if (was_decoded) {
        ++run.counts.decoded;
    }
    raw = text;
    if (run.relations) {
        text.remove(QChar(0xFFFC));
    }
    const QString subject = message.subject.value_or(QString());
    if (!subject.isEmpty()) {
        text = (subject + u'\n' + text).trimmed();
    } else if (run.relations) {
        text = text.trimmed();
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

// Which parts of a message its text and its attachments are: each object-replacement character in the
// text stands for the next attachment, each run of text between them is a part of its own; attachments
// the text does not place follow it. Reactions on any other part are shown after everything.
struct PartLayout {
    std::vector<int> text;
    std::vector<int> attachments; // per shown attachment
    std::vector<int> others;
};

PartLayout part_layout(const QString& raw, std::size_t attachments, const MessageRelations* relations) {
    PartLayout layout;
    if (relations == nullptr || relations->reactions.empty()) {
        layout.attachments.assign(attachments, 0); // no reactions to place
        return layout;
    }
    int part = 0;
    bool in_text = false;
    for (const QChar c : raw) {
        if (c == QChar(0xFFFC)) {
            if (in_text) {
                layout.text.push_back(part++);
                in_text = false;
            }
            layout.attachments.push_back(part++);
        } else if (!c.isSpace()) {
            in_text = true;
        }
    }
    if (in_text) {
        layout.text.push_back(part++);
    }
    while (layout.attachments.size() < attachments) {
        layout.attachments.push_back(part++);
    }
    layout.attachments.resize(attachments);
    for (const auto& entry : relations->reactions) {
        const int p = entry.first;
        if (std::find(layout.text.begin(), layout.text.end(), p) == layout.text.end() &&
            std::find(layout.attachments.begin(), layout.attachments.end(), p) == layout.attachments.end()) {
            layout.others.push_back(p);
        }
    }
    return layout;
}

void open_row(TranscriptRun& run, const MessageRecord& message, bool unsent_only) {
    DocumentWriter& out = run.out;
    const bool from_me = message.is_from_me != 0;
    if (!run.relations) {
        out.raw(from_me ? "<div class=\"msgrow me\"><div class=\"bubble\">"
                        : "<div class=\"msgrow \"><div class=\"bubble\">");
        return;
    }
    out.raw(from_me ? "<div class=\"msgrow me" : "<div class=\"msgrow ");
    out.raw(unsent_only ? (from_me ? " unsent\"" : "unsent\"") : "\"");
    if (!message.guid.isEmpty()) {
        out.raw(" id=\"");
        out.escaped(message_anchor(message.guid));
        out.raw("\"");
    }
    out.raw("><div class=\"bubble\">");
}

// The attachments of a message: those shown and the preview data set apart, or the failure to read them.
// Shown with relations but without attachments, a message's files are still named, so that it does not
// look empty.
SplitAttachments bubble_attachments(TranscriptRun& run, const MessageView& view, bool with_card) {
    SplitAttachments split;
    if (!run.options.include_attachments) {
        if (run.relations) {
            TranscriptCounts not_counted;
            split = split_attachments(view.attachments, not_counted, with_card);
        }
        return split;
    }
    if (view.attachments_failed) {
        ++run.counts.status_counts[ATTACHMENT_PROCESSING_FAILED];
    } else {
        split = split_attachments(view.attachments, run.counts, with_card);
    }
    return split;
}

// A message's card, after its text.
void write_message_card(TranscriptRun& run, const MessageView& view, const SplitAttachments& split,
                        const FilteredMessage& item, const QString& sender) {
    if (view.rich == nullptr) {
        return;
    }
    if (view.rich->card) {
        write_card(run, *view.rich->card, split.payload, item, sender);
    }
    if (view.rich->payload_unreadable) {
        ++run.counts.unreadable_payloads;
    }
}

// An audio message's transcription, under the recording.
void write_transcription(TranscriptRun& run, const MessageView& view) {
    if (view.rich != nullptr && !view.rich->transcription.isEmpty()) {
        run.out.raw("<div class=\"transcription\">Transcription: \xe2\x80\x9c");
        run.out.escaped_lines(view.rich->transcription);
        run.out.raw("\xe2\x80\x9d</div>");
    }
}

// A message as a bubble: sender, reply quotation, text, card, attachments, transcription, reactions under
// the part they react to, unsent placeholder, earlier versions, effect, a note when there is nothing to
// show, time.
void write_bubble(TranscriptRun& run, const FilteredMessage& item, const MessageView& view) {
    const MessageRecord& message = *view.record;
    const MessageRelations* relations = run.relations ? view.relations : nullptr;
    QString raw;
    QString text = bubble_text(run, message, raw);
    const MessageCard* card = view.rich != nullptr && view.rich->card ? &*view.rich->card : nullptr;
    // The placeholder characters marking where a card's or recording's content sits would only leave an
    // empty line above it.
    if ((card != nullptr || (view.rich != nullptr && view.rich->audio_message)) &&
        text.contains(QChar(0xFFFC))) {
        text = text.remove(QChar(0xFFFC)).trimmed();
    }
    const SplitAttachments split = bubble_attachments(run, view, card != nullptr);
    const bool nothing = text.isEmpty() && split.usable.empty() && card == nullptr;
    const bool unsent = relations != nullptr && relations->unsent;
    open_row(run, message, unsent && nothing);
    DocumentWriter& out = run.out;
    const QString handle = message.handle.value_or(QString());
    const QString sender = run.sender_of(handle);
    if (message.is_from_me == 0 && !handle.isEmpty()) {
        out.raw("<div class=\"sender\">");
        out.escaped(sender);
        out.raw("</div>");
    }
    if (relations != nullptr) {
        write_reply_quote(run, *relations);
    }
    const PartLayout parts = part_layout(raw, split.usable.size(), relations);
    if (!text.isEmpty()) {
        out.escaped_lines(text);
    }
    write_message_card(run, view, split, item, sender);
    write_reaction_chips(run, relations, parts.text, item);
    if (run.options.include_attachments && view.attachments_failed) {
        out.raw("<div class=\"attach\">[Attachment processing failed for this message; the export continues "
                "with a limitation note.]</div>");
    }
    for (std::size_t i = 0; i < split.usable.size(); ++i) {
        if (run.options.include_attachments) {
            run.attachments.write(out, *split.usable[i], item, sender, run.counts);
        } else {
            out.raw("<div class=\"attach\"><span>[Attachment: ");
            out.escaped(attachment_label(*split.usable[i]));
            out.raw("]</span></div>");
        }
        write_reaction_chips(run, relations, {parts.attachments[i]}, item);
    }
    write_transcription(run, view);
    write_reaction_chips(run, relations, parts.others, item);
    if (unsent) {
        write_unsent_note(run, message);
    }
    if (relations != nullptr) {
        run.related.unreadable_histories += relations->summary_malformed ? 1 : 0;
        write_history(run, *relations);
        write_effect(run, *relations);
    }
    if (nothing && !unsent) {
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
    const MessageView view = run.model.view(*item.message);
    if (run.relations && view.reaction != nullptr) {
        ++run.related.reaction_rows;
        if (!view.reaction->readable) {
            ++run.related.unreadable_reactions;
        } else if (view.reaction->target_row != NO_ROW && run.bubble[view.reaction->target_row]) {
            return; // shown on the message it reacts to
        } else {
            write_day_break(run, item);
            write_reaction_line(run, item, view);
            return;
        }
    }
    write_day_break(run, item);
    write_bubble(run, item, view);
}

} // namespace qb
