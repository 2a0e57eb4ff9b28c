// Feeds arbitrary bytes, as a backup tool's log, to the decoder and the progress reader, and as an archive
// entry name to the name check. Besides crashes and sanitizer findings it checks their promises: a
// figure is always 0 to 100, and an accepted entry name never leaves the extraction folder.
#include "direct_backup/backup_progress.h"
#include "direct_backup/tools_archive.h"

#include <QStringList>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = qb::_decode_mobilebackup2_output(bytes);
    const qb::BackupProgress progress = qb::parse_backup_progress(text);
    if (progress.percent && (*progress.percent < 0 || *progress.percent > 100)) {
        std::abort();
    }
    const QString path = qb::_archive_entry_path(QString::fromUtf8(bytes));
    if (!path.isEmpty() &&
        (path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
         path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))) {
        std::abort();
    }
    return 0;
}
