#pragma once

// Narrowing one conversation's messages to what an export holds: first the dates and times (the
// temporal scope), then direction, participant, keywords and attachment kinds, with optional context
// messages taken from inside the scope.

#include "common/sqlite.h"
#include "exporter/message_text.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

// The filter options; an absent, empty or zero value means "no restriction".
struct FilterOptions {
    std::optional<int> activity_year;
    std::optional<int> activity_month; // 1 to 12, of any year unless a year is given too
    std::optional<QDate> activity_date;
    std::optional<QTime> time_from;            // inclusive, compared at whole seconds
    std::optional<QTime> time_to;              // inclusive
    QString direction = QStringLiteral("all"); // "incoming", "outgoing"; anything else keeps both
    QString participant;                       // "__ME__" or a handle; empty keeps everyone
    QString keyword;
    QString keyword_mode = QStringLiteral("phrase"); // "any", "all"; anything else is a phrase
    QString attachment_filter =
        QStringLiteral("all"); // "with", "without", "image", "video", "audio", "document"
    int context = 0;           // messages around each match, limited to 0..50
};

inline const QString PARTICIPANT_ME = QStringLiteral("__ME__");

// One kept message with its local date-time (absent when it has no usable date). The message is the
// record in the list given to filter_messages, not a copy: a conversation may hold hundreds of thousands
// of messages, and the filtered list is only ever used while that list is at hand.
struct FilteredMessage {
    const MessageRecord* message = nullptr;
    std::optional<QDateTime> local_time;
    int utc_offset = 0; // seconds east of UTC at that moment, with local_time (asking the QDateTime for it
                        // makes the system convert the time again)
};

// More text a keyword finds a message by (the earlier versions of an edited message), given its position
// in the messages; empty when there is none.
using MoreSearchText = std::function<QString(std::size_t position)>;

// The messages of one chat (database order) that the dates and options select, in the same order.
// first_day and last_day are inclusive local calendar dates. Attachment tests query conn; an
// AttachmentQueryError there ends the filtering.
std::vector<FilteredMessage> filter_messages(const std::vector<MessageRecord>& messages, SqliteDb& conn,
                                             const std::optional<QDate>& first_day = std::nullopt,
                                             const std::optional<QDate>& last_day = std::nullopt,
                                             const FilterOptions& options = {},
                                             const MoreSearchText& more_text = {});
// The result refers to the messages, so they cannot be a temporary.
std::vector<FilteredMessage> filter_messages(std::vector<MessageRecord>&& messages, SqliteDb& conn,
                                             const std::optional<QDate>& first_day = std::nullopt,
                                             const std::optional<QDate>& last_day = std::nullopt,
                                             const FilterOptions& options = {},
                                             const MoreSearchText& more_text = {}) = delete;

// Whether the text holds the keyword: the whole phrase, any word or all words (case-insensitive,
// by substring).
bool _keyword_matches(const QString& text, const QString& keyword, const QString& mode);

// Whether the options select messages by content (not only by date or time), which the transcript
// announces as a filtered export.
bool _selects_by_content(const FilterOptions& options);

// The message's local date-time from its stored Apple timestamp, with its UTC offset in seconds.
std::optional<std::pair<QDateTime, int>> _message_local_time(const MessageRecord& message);

} // namespace qb
