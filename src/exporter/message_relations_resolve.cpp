// Resolution of what the rows of a conversation say about each other: one pass over the messages in
// their order, after an index of their guids.
#include "exporter/message_model.h"
#include "exporter/message_relations.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Apple times as columns store them (seconds on old systems, nanoseconds since iOS 11) in nanoseconds;
// 0 means never.
std::optional<qint64> stored_time_ns(qint64 value) {
    // A stored 0 means the event never happened, so it gives no time rather than the epoch.
    if (value == 0) {
        return std::nullopt;
    }
    // Magnitudes above 1e11 are taken as nanoseconds already; smaller ones as seconds, e.g.
    // 700000000 becomes 700000000000000000.
    constexpr qint64 NANOSECONDS_ABOVE = 100'000'000'000LL;
    if (value > NANOSECONDS_ABOVE || value < -NANOSECONDS_ABOVE) {
        return value;
    }
    return value * 1'000'000'000LL;
}

std::optional<qint64> version_time_ns(const PartVersion& version) {
    // Version dates are in seconds; the 9e9 bound keeps the product with 1e9 below the qint64
    // limit of about 9.2e18, and NaN or infinities give no time.
    if (!version.date || !std::isfinite(*version.date) || std::abs(*version.date) > 9.0e9) {
        return std::nullopt;
    }
    return static_cast<qint64>(std::llround(*version.date * 1e9));
}

bool same_sender(const MessageRecord& a, const MessageRecord& b) {
    // Two of my own messages always match; two incoming ones match only on an equal handle.
    if ((a.is_from_me != 0) != (b.is_from_me != 0)) {
        return false;
    }
    return a.is_from_me != 0 || a.handle == b.handle;
}

// The history in the row's summary: earlier versions (of every part, oldest first) and unsent parts.
void read_history(const MessageRecord& message, MessageRelations& relations) {
    // Only called for rows that have links, which add_own_relations checks before calling it.
    const MessageLinks& links = *message.links;
    relations.edited_at = stored_time_ns(links.date_edited);
    relations.unsent_at = stored_time_ns(links.date_retracted);
    // unsent starts from the retraction date alone; the summary below may still set it.
    relations.unsent = relations.unsent_at.has_value();
    if (!links.message_summary_info) {
        return;
    }
    const std::optional<MessageSummary> summary = decode_message_summary(*links.message_summary_info);
    if (!summary) {
        relations.summary_malformed = true;
        return;
    }
    // emptied starts true only when some part has history, and stays true only if every non-empty
    // history ends in an empty text; e.g. part 0 with versions "hi" then "" marks the message
    // emptied.
    bool emptied = !summary->versions.empty();
    for (const auto& [part, versions] : summary->versions) {
        if (versions.empty()) {
            continue;
        }
        // Every version but the last is kept, since the last is the part as it stands now.
        relations.earlier_versions.insert(relations.earlier_versions.end(), versions.begin(),
                                          versions.end() - 1);
        emptied = emptied && versions.back().text.isEmpty();
        // Without a stored edit date, the current version's date of the lowest-numbered part with
        // more than one version and a usable date is used instead.
        if (!relations.edited_at && versions.size() > 1) {
            relations.edited_at = version_time_ns(versions.back());
        }
    }
    // stable_sort keeps part order among equal dates; a version without a date sorts as time 0, so
    // first.
    std::stable_sort(
        relations.earlier_versions.begin(), relations.earlier_versions.end(),
        [](const PartVersion& a, const PartVersion& b) { return a.date.value_or(0) < b.date.value_or(0); });
    relations.unsent_parts = summary->unsent_parts;
    // Newer systems may record an unsend only as an edit that emptied the message.
    if (!summary->unsent_parts.empty() || emptied) {
        relations.unsent = true;
        if (!relations.unsent_at) {
            relations.unsent_at = relations.edited_at;
        }
    }
}

} // namespace

void ConversationModel::resolve_relations() {
    relations_.clear();
    reaction_rows_.clear();
    // Any guid at all marks the records as read with their relation columns.
    relations_shown_ = std::any_of(messages_.begin(), messages_.end(),
                                   [](const MessageRecord& m) { return !m.guid.isEmpty(); });
    // The index of guids is needed only when some row points at another.
    const bool pointing = std::any_of(messages_.begin(), messages_.end(), [](const MessageRecord& m) {
        return m.links && (m.links->associated_message_guid || m.links->thread_originator_guid);
    });
    QHash<QString, std::size_t> by_guid;
    if (pointing) {
        by_guid.reserve(static_cast<qsizetype>(messages_.size()));
        for (std::size_t i = messages_.size(); i-- > 0;) {
            if (!messages_[i].guid.isEmpty()) {
                by_guid.insert(messages_[i].guid, i); // backwards, so that the first row of a guid keeps it
            }
        }
    }
    const auto row_of = [&](const QString& guid) { return by_guid.value(guid, NO_ROW); };
    // Messages are visited in order, so a removal finds earlier additions already recorded, while
    // a reaction that comes before its target creates the target's entry before the target's own
    // relations are read.
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        const MessageRecord& message = messages_[i];
        if (const std::optional<ReactionType> type = reaction_type(message.associated_message_type)) {
            add_reaction_row(i, *type, row_of);
        }
        if (message.links) {
            add_own_relations(i, row_of);
        }
    }
}

void ConversationModel::add_reaction_row(std::size_t row, const ReactionType& type, const RowOf& row_of) {
    const MessageRecord& message = messages_[row];
    // The reaction row is stored even when its target is unreadable or absent, so view still marks
    // the message as a reaction.
    ReactionRow& reaction = reaction_rows_[row];
    reaction.type = type;
    const MessageLinks* links = message.links.get();
    const std::optional<ReactionTarget> target = links && links->associated_message_guid
                                                     ? parse_reaction_target(*links->associated_message_guid)
                                                     : std::nullopt;
    if (!target) {
        reaction.readable = false;
        return;
    }
    reaction.emoji = links->associated_message_emoji.value_or(QString());
    reaction.target = *target;
    reaction.target_row = row_of(target->guid);
    // A reaction that points at its own row is treated like one whose target is outside the
    // conversation.
    if (reaction.target_row == NO_ROW || reaction.target_row == row) {
        reaction.target_row = NO_ROW;
        return;
    }
    // operator[] creates the target's entry and the part's list on first use.
    std::vector<Reaction>& on_part = relations_[reaction.target_row].reactions[target->part];
    if (type.removal) {
        // The latest reaction of that kind by the same person that still stands is the one taken back.
        for (auto it = on_part.rbegin(); it != on_part.rend(); ++it) {
            // An emoji removal without an emoji matches any emoji reaction, otherwise the emoji
            // must be equal; entries without an adding row are passed over, as they have no sender
            // to compare.
            if (it->kind == type.kind && it->removed_by == NO_ROW && it->added_by != NO_ROW &&
                (type.kind != ReactionKind::Emoji || reaction.emoji.isEmpty() ||
                 it->emoji == reaction.emoji) &&
                same_sender(messages_[it->added_by], message)) {
                it->removed_by = row;
                return;
            }
        }
        // With no matching addition, the removal is kept as an entry of its own with no adding
        // row.
        on_part.push_back({type.kind, reaction.emoji, NO_ROW, row});
        return;
    }
    on_part.push_back({type.kind, reaction.emoji, row, NO_ROW});
}

void ConversationModel::add_own_relations(std::size_t row, const RowOf& row_of) {
    const MessageLinks& links = *messages_[row].links;
    MessageRelations relations;
    if (links.thread_originator_guid && !links.thread_originator_guid->isEmpty()) {
        relations.reply = ReplyQuote{*links.thread_originator_guid,
                                     reply_part(links.thread_originator_part.value_or(QString())),
                                     row_of(*links.thread_originator_guid)};
    }
    if (links.expressive_send_style_id && !links.expressive_send_style_id->trimmed().isEmpty()) {
        relations.effect = effect_name(*links.expressive_send_style_id);
    }
    read_history(messages_[row], relations);
    // Relations are stored only when the row says something, so relations_ stays sparse and view
    // gives null for plain messages.
    const bool any = relations.reply || !relations.effect.isEmpty() || relations.edited_at ||
                     relations.unsent || !relations.earlier_versions.empty() || relations.summary_malformed;
    if (any) {
        MessageRelations& stored = relations_[row];
        // A reaction row earlier in order may already have created this entry; its reactions are
        // carried over before the entry is replaced.
        relations.reactions = std::move(stored.reactions); // reactions of earlier rows, if any
        stored = std::move(relations);
    }
}

} // namespace qb
