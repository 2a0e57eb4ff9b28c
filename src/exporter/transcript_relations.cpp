// The parts of a message bubble that show what other rows say about it (reaction chips, the reply
// quotation, earlier versions, the unsent placeholder, the send effect) and the line a reaction becomes
// when its message is not in the transcript.
#include "contacts/contact_lookup.h"
#include "exporter/relation_texts.h"
#include "exporter/transcript_render.h"

#include <algorithm>

namespace qb {

namespace {

// The local time of an Apple timestamp in nanoseconds.
std::optional<std::pair<QDateTime, int>> local_time_ns(qint64 ns) {
    // A record that carries only the date, so that edit and unsent timestamps go through the same
    // local-time conversion as messages.
    MessageRecord moment;
    moment.date = ns;
    return _message_local_time(moment);
}

QString full_time(TranscriptRun& run, const std::optional<std::pair<QDateTime, int>>& local) {
    return local ? format_time_12h_zone(local->first, local->second, run.zones)
                 : QStringLiteral("an unknown time");
}

// Who did something, as a chip or a line names them: "You", the contact's name, or the handle.
QString actor(TranscriptRun& run, const MessageRecord& row, bool full) {
    // Own rows are OWNER_NAME. With full set, the cached sender text is used; otherwise the
    // contact lookup's name is used, or the raw handle when the lookup is absent or returns
    // nothing or an empty name.
    if (row.is_from_me != 0) {
        return OWNER_NAME;
    }
    const QString handle = row.handle.value_or(QString());
    if (handle.isEmpty()) {
        return QStringLiteral("Someone");
    }
    if (full) {
        return run.sender_of(handle);
    }
    const std::optional<QString> name =
        run.options.contact_lookup ? run.options.contact_lookup->resolve(handle) : std::nullopt;
    return name && !name->isEmpty() ? *name : handle;
}

// The earliest row that speaks of a reaction, for ordering chips in time.
std::size_t first_row(const Reaction& reaction) {
    // The smaller of the two row indexes, used as the sort key for chips.
    return std::min(reaction.added_by, reaction.removed_by);
}

// A sticker's picture, from the attachment of the row that added it; false when there is none to show.
bool write_sticker(TranscriptRun& run, std::size_t row) {
    // Passing the attachments to split_attachments also adds to run.counts. Only the first usable
    // attachment of the adding row is drawn.
    if (!run.options.include_attachments || row == NO_ROW) {
        return false;
    }
    const MessageView view = run.model.view(row);
    const SplitAttachments split = split_attachments(view.attachments, run.counts);
    if (split.usable.empty()) {
        return false;
    }
    const FilteredMessage item = row_item(*view.record);
    return run.attachments.write_picture(run.out, *split.usable.front(), item,
                                         run.sender_of(view.record->handle.value_or(QString())), run.counts);
}

void write_chip(TranscriptRun& run, const Reaction& reaction, const std::optional<QDate>& day) {
    const std::vector<MessageRecord>& rows = run.model.messages();
    // The row that added the reaction names who did it, or the row that removed it when there is
    // none. The title reads "name, added time; removed removed time", with each part present only
    // when its row exists.
    const MessageRecord& who = rows[reaction.added_by != NO_ROW ? reaction.added_by : reaction.removed_by];
    const QString name = actor(run, who, false);
    QString title = name;
    std::optional<std::pair<QDateTime, int>> added;
    if (reaction.added_by != NO_ROW) {
        added = run.local_time(reaction.added_by);
        title += QStringLiteral(", ") + full_time(run, added);
    }
    std::optional<std::pair<QDateTime, int>> removed;
    if (reaction.removed_by != NO_ROW) {
        removed = run.local_time(reaction.removed_by);
        title += QStringLiteral("; removed ") + full_time(run, removed);
    }
    DocumentWriter& out = run.out;
    out.raw(reaction.removed_by != NO_ROW ? "<span class=\"chip removed\" title=\""
                                          : "<span class=\"chip\" title=\"");
    out.escaped(title);
    out.raw("\"><span class=\"what\">");
    // Every kind but a sticker shows its glyph; a sticker shows its picture, or "[Sticker]" when
    // no picture could be written.
    if (reaction.kind != ReactionKind::Sticker) {
        out.raw("<span class=\"g\">");
        out.escaped(reaction_glyph(reaction.kind, reaction.emoji));
        out.raw("</span>");
    } else if (!write_sticker(run, reaction.added_by)) {
        out.raw("[Sticker]");
    }
    out.raw(" ");
    out.escaped(name);
    out.raw("</span>");
    if (added) {
        out.raw("<span class=\"ct\"> ");
        // Times are compacted against the reacted message's day, which write_reaction_chips passes
        // in; that day is empty when the message has no local time.
        out.escaped(format_compact_time(added->first, day));
        out.raw("</span>");
    }
    if (reaction.removed_by != NO_ROW) {
        out.raw(" removed");
        if (removed) {
            out.raw(" ");
            out.escaped(format_compact_time(removed->first, day));
        }
    }
    out.raw("</span>");
}

// The text, or the attachments, a quotation of a message shows.
QString quoted_content(const MessageView& view) {
    const QString text = shown_text(*view.record);
    // The attachment names are used only when the message has no text of its own.
    return text.isEmpty() && !view.attachments.empty() ? attachment_names(view) : text;
}

} // namespace

// The item points at message, which must outlive it. The local time stays empty when the
// conversion fails.
FilteredMessage row_item(const MessageRecord& message) {
    FilteredMessage item;
    item.message = &message;
    if (const auto local = _message_local_time(message)) {
        item.local_time = local->first;
        item.utc_offset = local->second;
    }
    return item;
}

QString message_anchor(const QString& guid) {
    // ASCII letters, digits, '-', '_', '.' and ':'.
    const auto plain = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_' || c == u'.' || c == u':';
    };
    QString anchor = QStringLiteral("m-") + guid;
    // Slow path only: every other UTF-16 unit after the "m-" prefix becomes '_', so "a b" gives
    // "m-a_b" and a surrogate pair gives "__".
    if (!std::all_of(guid.begin(), guid.end(), plain)) {
        for (qsizetype i = 2; i < anchor.size(); ++i) {
            if (!plain(anchor.at(i))) {
                anchor[i] = u'_';
            }
        }
    }
    return anchor;
}

// The option and the model must both allow relations; otherwise bubble and the time caches stay
// unsized and must not be used. This has to run before any message is written.
void prepare_relations(TranscriptRun& run, const std::vector<FilteredMessage>& filtered) {
    run.relations = run.options.message_relations && run.model.relations_shown();
    if (!run.relations) {
        return;
    }
    run.bubble.assign(run.model.size(), false);
    run.local_times.assign(run.model.size(), std::nullopt);
    run.local_time_known.assign(run.model.size(), false);
    for (const FilteredMessage& item : filtered) {
        const MessageView view = run.model.view(*item.message);
        // True for each filtered row shown as a bubble: any row that is not a reaction, or a
        // reaction that could not be read. write_message skips a reaction whose target is marked
        // here, and write_reply_quote links only to such rows.
        run.bubble[view.index] = view.reaction == nullptr || !view.reaction->readable;
        if (item.local_time) {
            run.local_times[view.index] = std::make_pair(*item.local_time, item.utc_offset);
        }
        // Marked known even when there is no time, so local_time does not recompute it.
        run.local_time_known[view.index] = true;
    }
}

// Rows outside the filter are converted on first use. The result is cached, an empty one included,
// and the returned reference points into local_times.
const std::optional<std::pair<QDateTime, int>>& TranscriptRun::local_time(std::size_t row) {
    if (!local_time_known[row]) {
        local_times[row] = _message_local_time(model.messages()[row]);
        local_time_known[row] = true;
    }
    return local_times[row];
}

void write_reaction_chips(TranscriptRun& run, const MessageRelations* relations,
                          const std::vector<int>& parts, const FilteredMessage& item) {
    if (relations == nullptr) {
        return;
    }
    std::vector<const Reaction*> shown;
    // Reactions are gathered part by part in the order given. The stable sort by earliest row
    // keeps that order for reactions with equal keys.
    for (const int part : parts) {
        const auto on_part = relations->reactions.find(part);
        if (on_part != relations->reactions.end()) {
            for (const Reaction& reaction : on_part->second) {
                shown.push_back(&reaction);
            }
        }
    }
    // No reactions means no reactions container at all.
    if (shown.empty()) {
        return;
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Reaction* a, const Reaction* b) { return first_row(*a) < first_row(*b); });
    const std::optional<QDate> day =
        item.local_time ? std::optional<QDate>(item.local_time->date()) : std::nullopt;
    run.out.raw("<div class=\"reactions\">");
    for (const Reaction* reaction : shown) {
        write_chip(run, *reaction, day);
        // Each chip written counts toward related.in_place.
        ++run.related.in_place;
    }
    run.out.raw("</div>");
}

void write_reply_quote(TranscriptRun& run, const MessageRelations& relations) {
    if (!relations.reply) {
        return;
    }
    ++run.related.replies;
    DocumentWriter& out = run.out;
    const ReplyQuote& reply = *relations.reply;
    out.raw("<div class=\"quote\">\u21A9 ");
    // An original outside the backup gets a fixed text with no name, time or quotation.
    if (reply.original_row == NO_ROW) {
        out.raw("Reply to a message that is not in this backup</div>");
        return;
    }
    const MessageView original = run.model.view(reply.original_row);
    // The link target is built by message_anchor from the same guid that open_row uses for the
    // bubble's id. Without a link, the original's time is added in its place.
    const bool linked = run.bubble[reply.original_row];
    if (linked) {
        out.raw("<a href=\"#");
        out.escaped(message_anchor(original.record->guid));
        out.raw("\">");
    }
    out.escaped(actor(run, *original.record, false));
    if (!linked) {
        out.escaped(QStringLiteral(", ") + full_time(run, run.local_time(reply.original_row)));
    }
    const QString content = quoted_content(original);
    if (!content.isEmpty()) {
        out.escaped(QStringLiteral(": ") + quotation(content));
    }
    out.raw(linked ? "</a></div>" : "</div>");
}

void write_unsent_note(TranscriptRun& run, const MessageRecord& message) {
    ++run.related.unsent;
    run.out.raw("<div class=\"unsentnote\">");
    run.out.escaped(actor(run, message, false) + QStringLiteral(" unsent a message"));
    run.out.raw("</div>");
}

void write_history(TranscriptRun& run, const MessageRelations& relations) {
    // An unsent message never counts as edited; its "Unsent" line replaces the "Edited" one, but
    // its earlier versions are still listed.
    const bool edited = (relations.edited_at || !relations.earlier_versions.empty()) && !relations.unsent;
    if (!edited && !relations.unsent && relations.earlier_versions.empty()) {
        return;
    }
    DocumentWriter& out = run.out;
    out.raw("<div class=\"history\">");
    if (relations.unsent) {
        out.raw("<div>Unsent ");
        out.escaped(relations.unsent_at ? full_time(run, local_time_ns(*relations.unsent_at))
                                        : QStringLiteral("at a time the backup does not record"));
        out.raw("</div>");
    } else if (edited) {
        // Only edits are counted here; unsent messages are counted in write_unsent_note.
        ++run.related.edited;
        out.raw("<div>Edited ");
        out.escaped(relations.edited_at ? full_time(run, local_time_ns(*relations.edited_at))
                                        : QStringLiteral("at a time the backup does not record"));
        out.raw("</div>");
    }
    for (const PartVersion& version : relations.earlier_versions) {
        out.raw("<div>Earlier version, ");
        const std::optional<qint64> ns =
            version.date ? std::optional<qint64>(static_cast<qint64>(*version.date * 1e9)) : std::nullopt;
        out.escaped(ns ? full_time(run, local_time_ns(*ns)) : QStringLiteral("time not recorded"));
        out.raw(": ");
        out.escaped_lines(version.text.isEmpty() ? QStringLiteral("(empty)") : version.text);
        out.raw("</div>");
    }
    out.raw("</div>");
}

void write_effect(TranscriptRun& run, const MessageRelations& relations) {
    if (!relations.effect.isEmpty()) {
        run.out.raw("<div class=\"effect\">Sent with ");
        run.out.escaped(relations.effect);
        run.out.raw("</div>");
    }
}

// A line such as "actor verb a message from time: quotation", where the actor's name is the cached
// sender text. Its "msgrow line" class also makes it a place where the transcript may be cut into
// pieces.
void write_reaction_line(TranscriptRun& run, const FilteredMessage& item, const MessageView& view) {
    ++run.related.outside;
    const ReactionRow& reaction = *view.reaction;
    QString line = actor(run, *view.record, true) + u' ' + reaction_verb(reaction) + u' ';
    const QString reacted = reacted_text(run.model, reaction, *view.record);
    // A target outside the backup gets a fixed phrase instead of the target's time.
    if (reaction.target_row == NO_ROW) {
        line += QStringLiteral("a message that is not in this backup");
    } else {
        line += QStringLiteral("a message from ") + full_time(run, run.local_time(reaction.target_row));
    }
    if (!reacted.isEmpty()) {
        line += QStringLiteral(": ") + quotation(reacted);
    }
    run.out.raw("<div class=\"msgrow line\"><div class=\"event\">");
    run.out.escaped(line);
    // The line's own time appears only when the reaction row has a local time.
    if (item.local_time) {
        run.out.raw("<div class=\"time\">");
        run.out.escaped(format_time_12h_zone(*item.local_time, item.utc_offset, run.zones));
        run.out.raw("</div>");
    }
    run.out.raw("</div></div>");
}

} // namespace qb
