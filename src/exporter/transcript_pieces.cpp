/*
 * Scans a finished HTML transcript once, in chunks, and records where each day separator and each
 * message row begins, with running totals of markup bytes, images and embedded data up to that
 * point. From those marks it plans byte ranges that each stay within the limits, cutting at a day
 * separator when it can. It then writes each range as a document of its own, repeating the
 * document's opening and closing the tags that are left open. Call scan_transcript first; its
 * layout feeds plan_transcript_pieces, and both then feed write_transcript_piece once for each
 * index of the planned pieces.
 */
#include "exporter/transcript_pieces.h"

#include "common/error.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <optional>

namespace qb {

namespace {

// One read of 1 MiB, used both while scanning and while copying a piece.
constexpr qint64 READ_BYTES = 1 << 20;
// Every marker, and a day's label after its marker, fits in this many bytes.
constexpr qsizetype LOOKAHEAD = 256;

// The transcript's own markup. Message text, names and labels are escaped when the transcript is
// written, so none of these can come from a message: each one found is the transcript's.
constexpr QByteArrayView PAGE_OPEN = "<div class=\"page\">";
constexpr QByteArrayView DAY_OPEN = "<div class=\"daybreak\"><span>";
constexpr QByteArrayView DAY_LABEL_END = "</span>";
// The trailing space matches the start of every row class: "msgrow me", "msgrow " and also the
// "msgrow line" rows of reaction lines, so any of these can start a piece.
constexpr QByteArrayView ROW_OPEN = "<div class=\"msgrow ";
constexpr QByteArrayView IMAGE_OPEN = "<img ";
// Begins with the quotation mark so that it matches only an attribute value that starts with
// "data:".
constexpr QByteArrayView DATA_URI_OPEN = "\"data:";
// What is still open where a piece is cut: the page, the body and the document.
constexpr QByteArrayView PIECE_CLOSE = "</div></body></html>";

// False when fewer bytes than the marker remain before end, so a marker cut off by the buffer's
// end is never matched.
bool starts_with(const char* at, const char* end, QByteArrayView marker) {
    return end - at >= marker.size() &&
           std::memcmp(at, marker.data(), static_cast<size_t>(marker.size())) == 0;
}

// Reverses five entities; "&amp;" goes last so that "&amp;lt;" becomes "&lt;" and not "<".
QString unescape_label(const QByteArray& escaped) {
    QString text = QString::fromUtf8(escaped);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#x27;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

[[noreturn]] void read_failed(const QString& path, const QFile& file) {
    throw Error(QStringLiteral("Could not read the transcript %1: %2")
                    .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// A position in the transcript with the totals of everything before it.
struct Point {
    qint64 offset = 0;
    qint64 markup_bytes = 0;
    qint64 images = 0;
    qint64 embedded_bytes = 0;
    qint64 day_index = -1;
};

Point point_of(const TranscriptLayout::Mark& mark) {
    return {mark.offset, mark.markup_bytes, mark.images, mark.embedded_bytes, mark.day_index};
}

// Differences of the running totals give what lies between the two points. Any one limit going
// over is enough, and a total exactly at its limit still fits.
bool exceeds(const Point& from, const Point& to, const TranscriptPieceLimits& limits) {
    return to.markup_bytes - from.markup_bytes > limits.markup_bytes ||
           to.images - from.images > limits.images ||
           to.embedded_bytes - from.embedded_bytes > limits.embedded_bytes;
}

} // namespace

TranscriptLayout scan_transcript(const QString& html_path) {
    QFile file(html_path);
    if (!file.open(QIODevice::ReadOnly)) {
        read_failed(html_path, file);
    }
    TranscriptLayout layout;
    QByteArray buffer;
    qint64 buffer_start = 0; // file offset of buffer[0]
    qsizetype pos = 0;
    bool at_end = false;
    // Inside the value of a data URI; this carries over from one buffer fill to the next.
    bool in_data = false;
    qint64 markup = 0;
    qint64 images = 0;
    qint64 embedded = 0;
    // day_index is the count of labels minus one, so a day mark gets the label it has just pushed,
    // a row mark gets the current day, and a mark before any day gets -1.
    const auto add_mark = [&](qint64 offset, bool day) {
        layout.marks.push_back(
            {offset, day, markup, images, embedded, static_cast<qint64>(layout.day_labels.size()) - 1});
    };
    for (;;) {
        // Fewer than LOOKAHEAD unread bytes are left: the consumed bytes are dropped, buffer_start
        // moves with them, and the next chunk is appended. The continue repeats this until there
        // is enough lookahead or the file is exhausted.
        if (!at_end && buffer.size() - pos <= LOOKAHEAD) {
            buffer.remove(0, pos);
            buffer_start += pos;
            pos = 0;
            const QByteArray more = file.read(READ_BYTES);
            if (file.error() != QFileDevice::NoError) {
                read_failed(html_path, file);
            }
            at_end = more.isEmpty();
            buffer += more;
            continue;
        }
        const char* data = buffer.constData();
        const char* end = data + buffer.size();
        // Everything is consumed; this can happen only after the end of the file was reached,
        // since otherwise the buffer would have been refilled.
        if (pos >= buffer.size()) {
            break;
        }
        // Markers are only looked for where all of one fits in the buffer.
        const qsizetype limit = at_end ? buffer.size() : buffer.size() - LOOKAHEAD;
        while (pos < limit) {
            if (in_data) {
                // Base64 has no quotation mark: the data runs to the next one.
                const void* quote = std::memchr(data + pos, '"', static_cast<size_t>(buffer.size() - pos));
                const qsizetype stop = quote ? static_cast<const char*>(quote) - data : buffer.size();
                embedded += stop - pos;
                pos = stop;
                in_data = quote == nullptr;
                continue;
            }
            qsizetype next = pos;
            // Everything other than '<' and '"' is counted as plain markup.
            while (next < limit && data[next] != '<' && data[next] != '"') {
                ++next;
            }
            markup += next - pos;
            pos = next;
            if (pos >= limit) {
                break;
            }
            const char* at = data + pos;
            const qint64 offset = buffer_start + pos;
            // A quote either opens a data URI, whose six bytes count as markup, or is a single
            // markup byte.
            if (*at == '"') {
                if (starts_with(at, end, DATA_URI_OPEN)) {
                    in_data = true;
                    markup += DATA_URI_OPEN.size();
                    pos += DATA_URI_OPEN.size();
                } else {
                    ++markup;
                    ++pos;
                }
                continue;
            }
            // Only the first page opening counts; head_end then includes the whole marker, and it
            // stays 0 when none is found.
            if (layout.head_end == 0 && starts_with(at, end, PAGE_OPEN)) {
                layout.head_end = offset + PAGE_OPEN.size();
            } else if (starts_with(at, end, DAY_OPEN)) {
                const char* label = at + DAY_OPEN.size();
                // The label is searched for only within the lookahead window. When "</span>" is
                // not found there, an empty label is stored, but the day mark is still added.
                const qsizetype room = std::min<qsizetype>(end - label, LOOKAHEAD - DAY_OPEN.size());
                const qsizetype label_end = QByteArrayView(label, room).indexOf(DAY_LABEL_END);
                layout.day_labels.push_back(label_end < 0 ? QString()
                                                          : unescape_label(QByteArray(label, label_end)));
                add_mark(offset, true);
            } else if (starts_with(at, end, ROW_OPEN)) {
                add_mark(offset, false);
            } else if (starts_with(at, end, IMAGE_OPEN)) {
                ++images;
            }
            // Only the '<' of a recognised marker is consumed here; the rest of the marker is
            // scanned and counted as ordinary markup on the next passes.
            ++markup;
            ++pos;
        }
    }
    // The total bytes read, which is the file's length.
    layout.size = buffer_start + buffer.size();
    layout.markup_bytes = markup;
    layout.images = images;
    layout.embedded_bytes = embedded;
    return layout;
}

std::vector<TranscriptPiece> plan_transcript_pieces(const TranscriptLayout& layout,
                                                    const TranscriptPieceLimits& limits) {
    const auto first_day = std::find_if(layout.marks.begin(), layout.marks.end(),
                                        [](const TranscriptLayout::Mark& mark) { return mark.day; });
    // An index of -1, or one past the labels, gives an empty label.
    const auto label = [&](qint64 day_index) {
        return day_index >= 0 && day_index < static_cast<qint64>(layout.day_labels.size())
                   ? layout.day_labels[static_cast<size_t>(day_index)]
                   : QString();
    };
    const Point end{layout.size, layout.markup_bytes, layout.images, layout.embedded_bytes, -1};
    std::vector<TranscriptPiece> pieces;
    // The document stays whole when it has no page opening or no day separator, or when the first
    // separator lies inside the opening.
    if (layout.head_end == 0 || first_day == layout.marks.end() || first_day->offset < layout.head_end) {
        return {{0, layout.size, label(0)}};
    }
    // Cuts may fall after the first day separator only: the first piece holds the header, the notices
    // and the first day's first message whatever their size. Every piece holds at least one message.
    const size_t first = static_cast<size_t>(first_day - layout.marks.begin()) + 1;
    // The first piece counts its totals from the file's start. Scanning begins at the mark after
    // the first day separator, with holds_message false, so that mark, the first message, is
    // always passed into the first piece even when it alone is over the limits.
    Point start{};
    QString start_day = label(0);
    bool holds_message = false;
    size_t i = first;
    std::optional<size_t> day_cut;  // the last day separator the piece may end before
    std::optional<size_t> some_cut; // the last message or day separator it may end before
    // A piece holds a message once the scan has moved past any mark that is not a day separator.
    const auto pass = [&](size_t mark) { holds_message = holds_message || !layout.marks[mark].day; };
    for (;;) {
        const bool at_end = i >= layout.marks.size();
        const Point here = at_end ? end : point_of(layout.marks[i]);
        // The bytes up to this mark fit. Once the piece holds a message, this mark becomes a
        // possible place to cut, and a day separator also becomes the preferred one.
        if (!exceeds(start, here, limits)) {
            if (at_end) {
                break;
            }
            if (holds_message) {
                some_cut = i;
                if (layout.marks[i].day) {
                    day_cut = i;
                }
            }
            pass(i++);
            continue;
        }
        // Reaching here would overfill the piece: end it at the last day separator, else at the last
        // message, else (a single message over the limits) here, once it holds its message.
        std::optional<size_t> cut = day_cut ? day_cut : some_cut;
        if (!cut) {
            // At the file's end with no place to cut, the loop stops, and the rest becomes the
            // last piece even when it is over the limits.
            if (at_end) {
                break;
            }
            if (!holds_message) {
                pass(i++);
                continue;
            }
            cut = i;
        }
        const Point at = point_of(layout.marks[*cut]);
        pieces.push_back({start.offset, at.offset, start_day});
        // The cut mark begins the next piece; scanning resumes at the mark after it. The new piece
        // already holds a message only when the cut fell at a message row.
        start = at;
        start_day = label(at.day_index);
        holds_message = !layout.marks[*cut].day;
        i = *cut + 1;
        day_cut.reset();
        some_cut.reset();
    }
    // The last piece always runs to the end of the file and carries the label of the day it starts
    // in.
    pieces.push_back({start.offset, layout.size, start_day});
    return pieces;
}

void write_transcript_piece(const QString& html_path, const TranscriptLayout& layout,
                            const std::vector<TranscriptPiece>& pieces, size_t index,
                            const QString& piece_path) {
    // at() throws std::out_of_range for an index beyond the plan.
    const TranscriptPiece& piece = pieces.at(index);
    QFile in(html_path);
    if (!in.open(QIODevice::ReadOnly)) {
        read_failed(html_path, in);
    }
    QFile out(piece_path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(QStringLiteral("Could not write %1: %2")
                        .arg(QDir::toNativeSeparators(piece_path), out.errorString()));
    }
    // A short write is treated as a failure.
    const auto write = [&](const QByteArray& bytes) {
        if (out.write(bytes) != bytes.size()) {
            throw Error(QStringLiteral("Could not write %1: %2")
                            .arg(QDir::toNativeSeparators(piece_path), out.errorString()));
        }
    };
    const auto copy = [&](qint64 from, qint64 to) {
        if (!in.seek(from)) {
            read_failed(html_path, in);
        }
        for (qint64 left = to - from; left > 0;) {
            const QByteArray bytes = in.read(std::min(left, READ_BYTES));
            // An empty read before the range is complete means the file ended sooner than the
            // layout says, or the read failed; either one throws.
            if (bytes.isEmpty()) {
                read_failed(html_path, in);
            }
            write(bytes);
            left -= bytes.size();
        }
    };
    // Later pieces begin with the bytes up to and including the page opening, so their content
    // lands inside the same page container as in the whole transcript.
    if (index > 0) {
        copy(0, layout.head_end);
    }
    copy(piece.begin, piece.end);
    if (index + 1 < pieces.size()) {
        write(PIECE_CLOSE.toByteArray());
    }
    // A failed flush throws; the QFile objects close when they go out of scope.
    if (!out.flush()) {
        throw Error(QStringLiteral("Could not write %1: %2")
                        .arg(QDir::toNativeSeparators(piece_path), out.errorString()));
    }
}

} // namespace qb
