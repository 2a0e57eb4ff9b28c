// Feeds arbitrary bytes through what an update manifest meets after its signature check: the field
// checks, then the installer's file name and progress text made from what they accepted. Parsing may
// refuse with qb::Error; anything else (another exception, a crash, a sanitizer report) is a bug.
#include "common/error.h"
#include "update/app_update.h"
#include "update/update_manifest.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QStringList hosts = {QStringLiteral("updates.example.com"),
                                      QStringLiteral("www.updates.example.com")};
    static const qb::UpdateConfig config = [] {
        qb::UpdateConfig c;
        c.installer_suffix = QStringLiteral(".deb");
        c.default_installer_name = QStringLiteral("Quillbrook-%1-amd64.deb");
        return c;
    }();
    try {
        const qb::UpdateInfo info = qb::parse_update_manifest(bytes, QStringLiteral("1.0.0"), hosts,
                                                              QString::fromLatin1(qb::LINUX_UPDATE_KEY_ID));
        const QString name = qb::_installer_file_name(info.installer_url, info.latest_version, config);
        // The name must stay one plain file inside the cache folder.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
            name.startsWith(QLatin1Char('.'))) {
            std::abort();
        }
        if (!info.installer_sha256.isEmpty() && info.installer_sha256.size() != 64) {
            std::abort();
        }
        (void)qb::_installer_progress_text(info.latest_version, static_cast<qint64>(size), bytes.left(20));
    } catch (const qb::Error&) {
    }
    return 0;
}
