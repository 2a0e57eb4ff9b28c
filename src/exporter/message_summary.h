#pragma once

// The edit and unsend history a message row keeps in "message_summary_info": a binary property list
// whose "ec" holds, per message part, every version of that part (its archived rich text and its date),
// and whose "rp" lists the parts that were unsent.

#include <QByteArrayView>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace qb {

// One version of one part of a message.
struct PartVersion {
    QString text;               // recovered from the version's archived rich text, cleaned
    std::optional<double> date; // Apple time in seconds, as stored
};

struct MessageSummary {
    // Per part, every version in the order stored: oldest first, the last being the part as it stands.
    std::map<int, std::vector<PartVersion>> versions;
    std::vector<int> unsent_parts; // "rp"
};

// Larger values are not read: a real one holds a few versions of a few parts.
inline constexpr qsizetype MESSAGE_SUMMARY_MAX_BYTES = 4 * 1024 * 1024;

// The history in a stored value; absent when the value is not a property list of that shape (malformed,
// too large, a part number that is not one). Keys it does not use are ignored.
std::optional<MessageSummary> decode_message_summary(QByteArrayView bytes);

} // namespace qb
