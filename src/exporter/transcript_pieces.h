#pragma once

// Cutting a long transcript into pieces that a browser prints quickly. A browser's print time grows with
// the square of the document, so a conversation of years prints in pieces that are joined afterwards.
// Pieces are cut where a new day begins, so that each piece after the first starts on a fresh page at a
// day separator, just where a reader expects one; only a single day too large for one piece is cut
// between its messages.

#include <QString>
#include <vector>

namespace qb {

// How much one piece may hold: the markup outside embedded attachment data (which tracks the number of
// printed pages), the pictures, and the embedded data. Measured with Chromium: a browser start costs
// about 1.5 s of processor time, and each 1,000 short messages (about 180 kB, 80 pages) about 3 s more,
// in proportion up to about 3,000 messages; beyond that the time per message grows with the length. A
// 12-megapixel photo costs about two seconds of a loaded machine. 384 kB of markup (about 2,000 short
// messages) is near the lowest time per message, and a piece stays far below the two-minute limit of
// one run even on a slow machine.
struct TranscriptPieceLimits {
    qint64 markup_bytes = 384 * 1024;
    qint64 images = 12;
    qint64 embedded_bytes = 48 * 1024 * 1024;
};

// Where the transcript may be cut, found by reading it once.
struct TranscriptLayout {
    // A place a piece may begin: a day separator or, as a last resort, a message.
    struct Mark {
        qint64 offset = 0;
        bool day = false;
        // Totals of everything before the mark.
        qint64 markup_bytes = 0;
        qint64 images = 0;
        qint64 embedded_bytes = 0;
        qint64 day_index = -1; // the day this mark begins or belongs to; -1 before the first day
    };
    qint64 size = 0;     // of the whole file
    qint64 head_end = 0; // end of the document's opening, which every later piece repeats; 0: none
    std::vector<Mark> marks;
    std::vector<QString> day_labels; // the text of each day separator, in order
    // Totals of the whole file.
    qint64 markup_bytes = 0;
    qint64 images = 0;
    qint64 embedded_bytes = 0;
};

// One piece: the bytes [begin, end) of the transcript. The first piece begins at 0 and holds the
// header and notices, the last ends at the file's end and holds the closing notes and the footer.
struct TranscriptPiece {
    qint64 begin = 0;
    qint64 end = 0;
    QString first_day; // label of the day the piece begins with (or continues); empty when none
};

// Reads the transcript at html_path once. Throws Error when it cannot be read.
TranscriptLayout scan_transcript(const QString& html_path);

// Splits the transcript into pieces within the limits where it can. A document without a day separator
// or the opening of a transcript, or one within the limits, is one piece.
std::vector<TranscriptPiece> plan_transcript_pieces(const TranscriptLayout& layout,
                                                    const TranscriptPieceLimits& limits);

// Writes piece `index` of `pieces` as a document of its own: the opening of the transcript (for every
// piece but the first), the piece's bytes and the closing tags (for every piece but the last). Throws
// Error when a file cannot be read or written.
void write_transcript_piece(const QString& html_path, const TranscriptLayout& layout,
                            const std::vector<TranscriptPiece>& pieces, size_t index,
                            const QString& piece_path);

} // namespace qb
