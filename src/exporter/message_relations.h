#pragma once

// What message rows say about each other: reactions (tapbacks, emoji and stickers) and their removal,
// replies in a thread, earlier versions of an edited message, unsent parts, and send effects.

#include "exporter/message_summary.h"

#include <QString>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace qb {

enum class ReactionKind { Loved, Liked, Disliked, Laughed, Emphasized, Questioned, Emoji, Sticker };

// The reaction a row's "associated_message_type" names: 2000 to 2007 add one, 3000 to 3007 remove the
// same kind. Absent for any other type.
struct ReactionType {
    ReactionKind kind = ReactionKind::Loved;
    bool removal = false;
};
std::optional<ReactionType> reaction_type(qint64 associated_message_type);

// The message part a reaction names in "associated_message_guid": "p:N/GUID" (part N), "bp:GUID" (a
// preview balloon, part 0) or, in older rows, the bare GUID. Absent when it does not parse.
struct ReactionTarget {
    QString guid;
    int part = 0;
};
std::optional<ReactionTarget> parse_reaction_target(const QString& value);

// The part a reply names in "thread_originator_part" ("N:start:length", or "N"); 0 when it does not say.
int reply_part(const QString& value);

inline constexpr std::size_t NO_ROW = std::numeric_limits<std::size_t>::max();

// A reaction row, as resolved against its conversation.
struct ReactionRow {
    ReactionType type;
    bool readable = true; // false: the row does not say which message it reacts to in a form that parses
    QString emoji;        // for an emoji reaction or its removal
    ReactionTarget target;
    std::size_t target_row = NO_ROW; // position of the message it reacts to; NO_ROW: not in the conversation
};

// One reaction on a part of a message: the row that added it and, when it was taken back, the row that
// removed it. A removal whose addition is not in the conversation has no adding row.
struct Reaction {
    ReactionKind kind = ReactionKind::Loved;
    QString emoji;
    std::size_t added_by = NO_ROW;
    std::size_t removed_by = NO_ROW;
};

// The message a reply belongs to.
struct ReplyQuote {
    QString guid;
    int part = 0;
    std::size_t original_row = NO_ROW; // NO_ROW: not in the conversation
};

// Everything other rows (and the row's own history) say about one message.
struct MessageRelations {
    std::map<int, std::vector<Reaction>> reactions; // by part, in time order
    std::optional<ReplyQuote> reply;
    std::vector<PartVersion> earlier_versions; // of every part, oldest first
    std::optional<qint64> edited_at;           // Apple time in nanoseconds
    bool unsent = false;
    std::optional<qint64> unsent_at; // Apple time in nanoseconds
    std::vector<int> unsent_parts;
    QString effect;                 // the send effect's name, empty without one
    bool summary_malformed = false; // the stored history could not be read
};

// The name of a send effect ("Slam", "Confetti", ...), or the identifier's last component when it is
// not one of Apple's known effects.
QString effect_name(const QString& expressive_send_style_id);

// The glyph of a reaction: the heart and the other five tapbacks, the emoji itself, or empty for a
// sticker (shown by its picture).
QString reaction_glyph(ReactionKind kind, const QString& emoji);

} // namespace qb
