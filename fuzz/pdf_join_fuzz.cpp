// Feeds arbitrary bytes, as a browser's printed piece, to the page count that accepts a piece and to the
// join: whatever the file holds, both must end with a result or a clear error, and a failed join must
// leave no output behind.
#include "common/error.h"
#include "exporter/pdf_join.h"
#include "fuzz_input.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qb_fuzz::ensure_application("pdf_join_fuzz");
    static QTemporaryDir folder;

    const QString piece = folder.filePath(QStringLiteral("piece.pdf"));
    const QString joined = folder.filePath(QStringLiteral("joined.pdf"));
    if (!qb_fuzz::write_input(piece, data, size)) {
        return 0;
    }
    try {
        (void)qb::pdf_page_count(piece);
    } catch (const qb::Error&) {
    }
    try {
        (void)qb::join_pdfs({piece, piece}, joined, QStringLiteral("t.html"));
        QFile::remove(joined);
    } catch (const qb::Error&) {
        if (QFile::exists(joined)) {
            std::abort(); // a failed join leaves nothing behind
        }
    }
    return 0;
}
