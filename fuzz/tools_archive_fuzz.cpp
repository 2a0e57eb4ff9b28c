// Extracts arbitrary bytes as a device-tools archive into a fresh folder. Besides crashes and sanitizer
// findings it checks the promise of the extraction: nothing is ever written outside that folder.
#include "common/error.h"
#include "direct_backup/tools_archive.h"
#include "fuzz_input.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("archive.zip"));
    if (!qb_fuzz::write_input(archive, data, size)) {
        return 0;
    }
    const QString inside = scratch.filePath(QStringLiteral("out/extract"));
    qb::ArchiveLimits limits;
    limits.max_entries = 64;
    limits.max_total_bytes = 1 << 20;
    try {
        qb::extract_tools_archive(archive, inside, limits);
    } catch (const qb::Error&) {
    }
    // Only the archive itself and what lies under the extraction folder may exist.
    QDirIterator it(scratch.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != archive && path != scratch.filePath(QStringLiteral("out")) && !path.startsWith(inside)) {
            std::abort();
        }
    }
    return 0;
}
