/*
 * Turns the conversation model's resolved relations into the relation members of a message line.
 * jsonl_relations builds a JsonlRelations for one view: the reaction this row is, if it is one,
 * and, through gather_own, what other rows say about it. Along the way, model row indices become
 * message row ids and Apple nanosecond times become local ISO text. write_jsonl_relations then
 * writes the keys reaction, reactions, reply_to, edit, unsent, effect and history_unreadable, all
 * as null when the message carries no relations.
 */
#include "exporter/jsonl_relations.h"

#include "exporter/display_time.h"
#include "exporter/filters.h"

namespace qb {
namespace {

// An Apple time in nanoseconds as local ISO 8601 with its offset; absent when it is not a time.
std::optional<QString> iso_time(std::optional<qint64> ns) {
    if (!ns) {
        return std::nullopt;
    }
    // A throwaway record carrying only the date lets the same local-time conversion used for
    // messages be reused here.
    MessageRecord moment;
    moment.date = *ns;
    const auto local = _message_local_time(moment);
    // When the conversion yields no local time, the time is reported as absent rather than
    // guessed.
    if (!local) {
        return std::nullopt;
    }
    return format_time_iso(local->first, local->second);
}

std::optional<qint64> rowid_at(const ConversationModel& model, std::size_t row) {
    // NO_ROW, or an index past the model's end, gives a null rowid. This is the case, for example,
    // when a reaction's target is not among the loaded messages.
    if (row == NO_ROW || row >= model.size()) {
        return std::nullopt;
    }
    return model.messages()[row].message_id;
}

void write_part_ref(JsonLinesWriter& out, const char* key, const std::optional<JsonlPartRef>& ref) {
    if (!ref) {
        out.null(key);
        return;
    }
    out.begin_object(key);
    out.text_or_null("guid", ref->guid);
    out.integer("part", qint64(ref->part));
    out.integer("rowid", ref->rowid);
    out.end_object();
}

void write_reaction_row(JsonLinesWriter& out, const std::optional<JsonlReactionRow>& reaction) {
    if (!reaction) {
        out.null("reaction");
        return;
    }
    out.begin_object("reaction");
    out.string("kind", reaction->kind);
    out.text_or_null("emoji", reaction->emoji);
    out.boolean("removal", reaction->removal);
    write_part_ref(out, "target", reaction->target);
    out.end_object();
}

void write_reactions(JsonLinesWriter& out, const std::vector<JsonlReactionOn>& reactions) {
    out.begin_array("reactions");
    for (const JsonlReactionOn& r : reactions) {
        out.begin_object();
        out.integer("part", qint64(r.part));
        out.string("kind", r.kind);
        out.text_or_null("emoji", r.emoji);
        out.integer("rowid", r.added_rowid);
        out.integer("removed_by_rowid", r.removed_rowid);
        out.end_object();
    }
    out.end_array();
}

void write_edit(JsonLinesWriter& out, const JsonlRelations& r) {
    // The edit object appears only when there is an edit time or at least one earlier version.
    // edited_at inside it can still be null when only versions exist.
    if (!r.edited_at && r.earlier_versions.empty()) {
        out.null("edit");
        return;
    }
    out.begin_object("edit");
    out.string("edited_at", r.edited_at);
    out.begin_array("earlier_versions");
    for (const JsonlVersion& version : r.earlier_versions) {
        out.begin_object();
        out.string("text", version.text);
        out.string("time", version.time);
        out.end_object();
    }
    out.end_array();
    out.end_object();
}

void write_unsent(JsonLinesWriter& out, const JsonlRelations& r) {
    if (!r.unsent) {
        out.null("unsent");
        return;
    }
    out.begin_object("unsent");
    out.string("unsent_at", r.unsent_at);
    out.begin_array("parts");
    // The part numbers are bare integer elements of the "parts" array.
    for (const int part : r.unsent_parts) {
        out.integer(nullptr, qint64(part));
    }
    out.end_array();
    out.end_object();
}

void gather_own(JsonlRelations& out, const ConversationModel& model, const MessageRelations& relations) {
    // Reactions are kept per part in the model and flattened here into one list, each entry
    // carrying its part number.
    for (const auto& [part, list] : relations.reactions) {
        for (const Reaction& reaction : list) {
            out.reactions.push_back({part, reaction_kind_name(reaction.kind), reaction.emoji,
                                     rowid_at(model, reaction.added_by),
                                     rowid_at(model, reaction.removed_by)});
        }
    }
    if (relations.reply) {
        out.reply_to = JsonlPartRef{relations.reply->guid, relations.reply->part,
                                    rowid_at(model, relations.reply->original_row)};
    }
    out.edited_at = iso_time(relations.edited_at);
    for (const PartVersion& version : relations.earlier_versions) {
        out.earlier_versions.push_back(
            {version.text, version.date ? iso_time(static_cast<qint64>(*version.date * 1e9)) : std::nullopt});
    }
    out.unsent = relations.unsent;
    out.unsent_at = iso_time(relations.unsent_at);
    out.unsent_parts = relations.unsent_parts;
    out.effect = relations.effect;
    // A malformed edit or unsend summary is reported as history_unreadable.
    out.history_unreadable = relations.summary_malformed;
}

} // namespace

QString reaction_kind_name(ReactionKind kind) {
    switch (kind) {
    case ReactionKind::Loved:
        return QStringLiteral("loved");
    case ReactionKind::Liked:
        return QStringLiteral("liked");
    case ReactionKind::Disliked:
        return QStringLiteral("disliked");
    case ReactionKind::Laughed:
        return QStringLiteral("laughed");
    case ReactionKind::Emphasized:
        return QStringLiteral("emphasized");
    case ReactionKind::Questioned:
        return QStringLiteral("questioned");
    case ReactionKind::Emoji:
        return QStringLiteral("emoji");
    case ReactionKind::Sticker:
        return QStringLiteral("sticker");
    }
    // A value outside the listed kinds yields an empty name.
    return {};
}

JsonlRelations jsonl_relations(const ConversationModel& model, const MessageView& view) {
    JsonlRelations out;
    if (view.reaction != nullptr) {
        const ReactionRow& row = *view.reaction;
        // The target starts absent and is filled only for a readable reaction row, so an
        // unreadable one writes "target": null.
        JsonlReactionRow reaction{reaction_kind_name(row.type.kind), row.emoji, row.type.removal,
                                  std::nullopt};
        if (row.readable) {
            reaction.target = JsonlPartRef{row.target.guid, row.target.part, rowid_at(model, row.target_row)};
        }
        out.reaction = std::move(reaction);
    }
    if (view.relations != nullptr) {
        // Only messages the model resolved relations for get reactions, replies, edits and unsent
        // data; otherwise those fields keep their empty defaults.
        gather_own(out, model, *view.relations);
    }
    return out;
}

void write_jsonl_relations(JsonLinesWriter& out, const std::optional<JsonlRelations>& relations) {
    if (!relations) {
        // All seven keys are written as null, keeping message lines uniform with those that have
        // relations.
        for (const char* key :
             {"reaction", "reactions", "reply_to", "edit", "unsent", "effect", "history_unreadable"}) {
            out.null(key);
        }
        return;
    }
    const JsonlRelations& r = *relations;
    write_reaction_row(out, r.reaction);
    write_reactions(out, r.reactions);
    write_part_ref(out, "reply_to", r.reply_to);
    write_edit(out, r);
    write_unsent(out, r);
    // An empty effect is written as null.
    out.text_or_null("effect", r.effect);
    out.boolean("history_unreadable", r.history_unreadable);
}

} // namespace qb
