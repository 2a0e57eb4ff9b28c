// Feeds arbitrary bytes, as a transcript, to the scan and the cut plan, and writes every planned piece:
// the pieces must cover the file in order, whatever it holds.
#include "common/error.h"
#include "exporter/transcript_pieces.h"
#include "fuzz_input.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qb_fuzz::ensure_application("transcript_pieces_fuzz");
    static QTemporaryDir folder;

    const QString html = folder.filePath(QStringLiteral("t.html"));
    if (!qb_fuzz::write_input(html, data, size)) {
        return 0;
    }
    try {
        const qb::TranscriptLayout layout = qb::scan_transcript(html);
        // Small limits, so that short inputs are cut too.
        const qb::TranscriptPieceLimits limits{64, 1, 64};
        const std::vector<qb::TranscriptPiece> pieces = qb::plan_transcript_pieces(layout, limits);
        qint64 at = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].begin != at || pieces[i].end < pieces[i].begin) {
                std::abort();
            }
            at = pieces[i].end;
            qb::write_transcript_piece(html, layout, pieces, i,
                                       folder.filePath(QStringLiteral("piece.html")));
        }
        if (at != static_cast<qint64>(size)) {
            std::abort();
        }
    } catch (const qb::Error&) {
    }
    return 0;
}
