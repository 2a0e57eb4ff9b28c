#pragma once

// What conversation.jsonl says of reactions, replies, edits, unsent messages and effects when they are
// shown as the phone shows them: gathered from the conversation's resolved relations into plain values,
// and written as the fields of a message's line.

#include "exporter/json_lines.h"
#include "exporter/message_model.h"

#include <QString>
#include <optional>
#include <vector>

namespace qb {

// A message part as the JSON Lines file names it: the message's row and guid (when it is in the
// conversation) and the part's number.
struct JsonlPartRef {
    QString guid;
    int part = 0;
    std::optional<qint64> rowid; // absent when the message is not in the conversation
};

// The reaction a row is (or the removal of one).
struct JsonlReactionRow {
    QString kind; // "loved", "liked", "disliked", "laughed", "emphasized", "questioned", "emoji", "sticker"
    QString emoji;
    bool removal = false;
    std::optional<JsonlPartRef> target; // absent when the row does not say in a form that can be read
};

// One reaction on a part of this message, by the rows that added and took it back.
struct JsonlReactionOn {
    int part = 0;
    QString kind;
    QString emoji;
    std::optional<qint64> added_rowid;
    std::optional<qint64> removed_rowid;
};

struct JsonlVersion {
    QString text;
    std::optional<QString> time; // ISO 8601 with offset
};

struct JsonlRelations {
    std::optional<JsonlReactionRow> reaction;
    std::vector<JsonlReactionOn> reactions;
    std::optional<JsonlPartRef> reply_to;
    std::optional<QString> edited_at;
    std::vector<JsonlVersion> earlier_versions;
    bool unsent = false;
    std::optional<QString> unsent_at;
    std::vector<int> unsent_parts;
    QString effect;
    bool history_unreadable = false;
};

// The relations of one message of a model whose relations are resolved.
JsonlRelations jsonl_relations(const ConversationModel& model, const MessageView& view);

// The fields "reaction", "reactions", "reply_to", "edit", "unsent", "effect" and "history_unreadable";
// each null when the relations were not resolved.
void write_jsonl_relations(JsonLinesWriter& out, const std::optional<JsonlRelations>& relations);

// The name a reaction kind has in the file.
QString reaction_kind_name(ReactionKind kind);

} // namespace qb
