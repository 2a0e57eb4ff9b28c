/*
 * Picks which messages of a conversation an export shows, in three passes. First comes a temporal
 * pass: each message's local time comes from _message_local_time and is tested against the day
 * range and the year, month, date and time-of-day options. Next, a Selection built once from the
 * options tests each message left in scope by direction, participant, keyword and attachment kind.
 * Last, every match is widened by up to the clamped context count of in-scope neighbours. The
 * result points into the caller's messages vector, which must outlive it and stay unchanged.
 */
#include "exporter/filters.h"

#include "backup/discovery.h"
#include "exporter/attachments.h"

#include <algorithm>

namespace qb {

namespace {

// Upper bound for options.context; filter_messages clamps it to 0..50.
constexpr int MAX_CONTEXT = 50;
// Julian day number of 1970-01-01, used to count days since the Unix epoch from a local date.
constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;
constexpr qint64 MSECS_PER_DAY = 86400000;

// A year or month of 0 counts as unset, the same as an absent one.
bool temporal_scope_applies(const std::optional<QDate>& first_day, const std::optional<QDate>& last_day,
                            const FilterOptions& o) {
    return first_day || last_day || o.activity_year.value_or(0) != 0 || o.activity_month.value_or(0) != 0 ||
           o.activity_date || o.time_from || o.time_to;
}

// All bounds are inclusive: a first_day of 2024-03-05 keeps a message sent that day at 00:00.
bool in_temporal_scope(const QDateTime& local, const std::optional<QDate>& first_day,
                       const std::optional<QDate>& last_day, const FilterOptions& o) {
    const QDate date = local.date();
    if ((first_day && date < *first_day) || (last_day && date > *last_day) ||
        (o.activity_date && date != *o.activity_date)) {
        return false;
    }
    if ((o.activity_year.value_or(0) != 0 && date.year() != *o.activity_year) ||
        (o.activity_month.value_or(0) != 0 && date.month() != *o.activity_month)) {
        return false;
    }
    if (o.time_from || o.time_to) {
        const QTime t = local.time();
        // Milliseconds are dropped before comparing, so a time_to of 17:00:00 still holds a
        // message sent at 17:00:00.500.
        const QTime whole(t.hour(), t.minute(), t.second());
        if ((o.time_from && whole < *o.time_from) || (o.time_to && whole > *o.time_to)) {
            return false;
        }
    }
    return true;
}

// The words of a keyword, split at runs of white space as QString::trimmed knows it: a no-break space
// in a French keyword or an ideographic space in a Japanese one separates words too.
QStringList keyword_words(const QString& keyword) {
    QStringList words;
    qsizetype start = -1;
    // The loop runs one past the end so that a word reaching the last character is still closed
    // and appended.
    for (qsizetype i = 0; i <= keyword.size(); ++i) {
        const bool space = i == keyword.size() || keyword.at(i).isSpace();
        if (space && start >= 0) {
            words.append(keyword.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words;
}

} // namespace

// Returns the message's local time and its offset from UTC in seconds, or nothing when the message
// has no date or its date cannot be converted.
std::optional<std::pair<QDateTime, int>> _message_local_time(const MessageRecord& message) {
    if (!message.date) {
        return std::nullopt;
    }
    // As apple_time_to_datetime has it: the instant floored to the millisecond, in local time.
    const std::optional<qint64> usecs = apple_time_to_unix_usecs(QVariant::fromValue<qint64>(*message.date));
    if (!usecs) {
        return std::nullopt;
    }
    // Floors rather than truncates: -1500 µs gives -((1500+999)/1000) = -2 ms, where plain
    // division would give -1.
    const qint64 utc_ms = *usecs >= 0 ? *usecs / 1000 : -((-*usecs + 999) / 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::LocalTime);
    if (!local.isValid()) {
        return std::nullopt;
    }
    // The offset is worked out once here, from the wall time the system gave for this instant.
    const qint64 wall_ms = (local.date().toJulianDay() - UNIX_EPOCH_JULIAN_DAY) * MSECS_PER_DAY +
                           local.time().msecsSinceStartOfDay();
    const qint64 offset_ms = wall_ms - utc_ms;
    const int offset = offset_ms % 1000 == 0 ? static_cast<int>(offset_ms / 1000) : local.offsetFromUtc();
    return std::make_pair(local, offset);
}

// An empty or all-space keyword matches everything. The mode is compared case-insensitively: "any"
// needs one word, "all" needs every word, and any other mode needs the whole phrase. For example,
// "red car" with "all" matches "Car is red", but it fails as a phrase.
bool _keyword_matches(const QString& text, const QString& keyword, const QString& mode) {
    const QString needle = keyword.trimmed().toLower();
    if (needle.isEmpty()) {
        return true;
    }
    const QString haystack = text.toLower();
    const QString m = mode.toLower();
    if (m == QLatin1String("any") || m == QLatin1String("all")) {
        const QStringList words = keyword_words(needle);
        const auto found = [&](const QString& word) { return haystack.contains(word); };
        return m == QLatin1String("any") ? std::any_of(words.begin(), words.end(), found)
                                         : std::all_of(words.begin(), words.end(), found);
    }
    return haystack.contains(needle);
}

// An empty direction or attachment filter is read as "all". Any non-blank keyword or participant
// counts as selecting by content.
bool _selects_by_content(const FilterOptions& o) {
    const QString direction = o.direction.isEmpty() ? QStringLiteral("all") : o.direction.toLower();
    const QString attachments =
        o.attachment_filter.isEmpty() ? QStringLiteral("all") : o.attachment_filter.toLower();
    return !o.keyword.trimmed().isEmpty() || !o.participant.trimmed().isEmpty() ||
           direction != QLatin1String("all") || attachments != QLatin1String("all");
}

namespace {

// The tests by content, their texts normalised once.
struct Selection {
    QString direction;
    QString participant;
    QString keyword;
    QString keyword_mode;
    QString attachment_filter;

    // Texts are normalised once here, not once per message. keyword_mode is left as given because
    // _keyword_matches lowercases it itself.
    explicit Selection(const FilterOptions& options)
        : direction(options.direction.toLower()), participant(options.participant.trimmed()),
          keyword(options.keyword.trimmed()), keyword_mode(options.keyword_mode),
          attachment_filter(options.attachment_filter.isEmpty() ? QStringLiteral("all")
                                                                : options.attachment_filter.toLower()) {}

    // Only "incoming" and "outgoing" count as a direction test. When this is false,
    // filter_messages keeps every in-scope message without calling matches, so no attachment query
    // runs.
    bool any() const {
        return direction == QLatin1String("incoming") || direction == QLatin1String("outgoing") ||
               !participant.isEmpty() || !keyword.isEmpty() || attachment_filter != QLatin1String("all");
    }
};

// Reads the message's usable attachments from conn only when the filter is not "all". An
// unrecognised filter value lets every message through.
bool has_wanted_attachments(const QString& filter, SqliteDb& conn, const MessageRecord& message) {
    if (filter == QLatin1String("all")) {
        return true;
    }
    const std::vector<AttachmentRecord> usable = _usable_attachments(conn, message.message_id);
    if (filter == QLatin1String("with")) {
        return !usable.empty();
    }
    if (filter == QLatin1String("without")) {
        return usable.empty();
    }
    if (filter == QLatin1String("image") || filter == QLatin1String("video") ||
        filter == QLatin1String("audio") || filter == QLatin1String("document")) {
        return std::any_of(usable.begin(), usable.end(),
                           [&](const AttachmentRecord& a) { return _attachment_kind(a) == filter; });
    }
    return true;
}

// PARTICIPANT_ME selects sent messages. Any other participant selects received messages whose
// handle equals it exactly.
bool matches(const Selection& s, const MessageRecord& message, std::size_t position, SqliteDb& conn,
             const MoreSearchText& more_text) {
    const bool sent = message.is_from_me != 0;
    if ((s.direction == QLatin1String("incoming") && sent) ||
        (s.direction == QLatin1String("outgoing") && !sent)) {
        return false;
    }
    if (s.participant == PARTICIPANT_ME) {
        if (!sent) {
            return false;
        }
    } else if (!s.participant.isEmpty() && (sent || message.handle.value_or(QString()) != s.participant)) {
        return false;
    }
    if (!s.keyword.isEmpty()) {
        // The subject and the resolved text are joined by a newline, so a keyword word can match
        // either one.
        QString searchable =
            (message.subject.value_or(QString()) + u'\n' + resolved_message_text(message).first).trimmed();
        if (more_text) {
            // more_text is given the message's index in the full messages list, not its position
            // in the scope.
            searchable += u'\n' + more_text(position);
        }
        if (!_keyword_matches(searchable, s.keyword, s.keyword_mode)) {
            return false;
        }
    }
    return has_wanted_attachments(s.attachment_filter, conn, message);
}

// Every match with up to `context` entries on either side.
std::vector<bool> with_context(const std::vector<bool>& matched, int context) {
    std::vector<bool> keep = matched;
    const auto n = static_cast<std::ptrdiff_t>(matched.size());
    for (std::ptrdiff_t i = 0; i < n && context > 0; ++i) {
        if (matched[static_cast<std::size_t>(i)]) {
            const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - context);
            const std::ptrdiff_t to = std::min<std::ptrdiff_t>(n - 1, i + context);
            for (std::ptrdiff_t j = from; j <= to; ++j) {
                keep[static_cast<std::size_t>(j)] = true;
            }
        }
    }
    return keep;
}

} // namespace

std::vector<FilteredMessage> filter_messages(const std::vector<MessageRecord>& messages, SqliteDb& conn,
                                             const std::optional<QDate>& first_day,
                                             const std::optional<QDate>& last_day,
                                             const FilterOptions& options, const MoreSearchText& more_text) {
    // Temporal scope: date and time tests first, so that context never reaches outside them. The scope
    // holds positions into the messages, not copies: an export may hold hundreds of thousands of them,
    // and each kept message is copied once, into the result.
    const bool scoped = temporal_scope_applies(first_day, last_day, options);
    struct InScope {
        std::size_t index;
        std::optional<std::pair<QDateTime, int>> local_time;
    };
    std::vector<InScope> scope;
    scope.reserve(messages.size());
    // A message without a usable local time is dropped only when a temporal test applies;
    // otherwise it is kept with no local_time.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::optional<std::pair<QDateTime, int>> local = _message_local_time(messages[i]);
        if (scoped && (!local || !in_temporal_scope(local->first, first_day, last_day, options))) {
            continue;
        }
        scope.push_back({i, std::move(local)});
    }

    const Selection selection(options);
    // With no content test, every in-scope message starts as kept.
    std::vector<bool> keep(scope.size(), !selection.any());
    if (selection.any()) {
        std::vector<bool> matched(scope.size(), false);
        for (std::size_t i = 0; i < scope.size(); ++i) {
            matched[i] = matches(selection, messages[scope[i].index], scope[i].index, conn, more_text);
        }
        // Context is counted over in-scope positions, so a neighbour outside the date or time
        // range is never pulled in.
        keep = with_context(matched, std::clamp(options.context, 0, MAX_CONTEXT));
    }
    std::vector<FilteredMessage> result;
    // Reserves exactly the kept count, so filling the result never reallocates.
    result.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
    for (std::size_t i = 0; i < scope.size(); ++i) {
        if (keep[i]) {
            FilteredMessage& kept = result.emplace_back();
            // A pointer, not a copy: it stays valid only while the caller's messages vector is
            // alive and unchanged.
            kept.message = &messages[scope[i].index];
            if (scope[i].local_time) {
                kept.local_time = scope[i].local_time->first;
                kept.utc_offset = scope[i].local_time->second;
            }
        }
    }
    return result;
}

} // namespace qb
