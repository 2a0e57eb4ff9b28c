/*
 * Downloads and installs the device tools. On Windows, install_pinned_tools checks the build's
 * pinned tag, asset name and digest, reads the release JSON and finds the asset's URL. It then
 * streams the archive into a temporary folder while hashing it, and only on a SHA-256 match
 * extracts it, finds the folder holding idevicebackup2.exe, copies the wanted files into tools.new
 * and swaps that in for the live tools folder, keeping the old one as tools.previous. Elsewhere
 * install_backup_tools installs distribution packages. Both HTTPS requests are built by
 * base_request, so both keep the HTTPS-only redirect rule.
 */
#include "direct_backup/tools_install.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/https_client.h"
#include "direct_backup/device_tools.h"
#include "direct_backup/runtime_folders.h"
#include "direct_backup/system_packages.h"
#include "direct_backup/tools_archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <deque>

namespace qb {
namespace {

// Size caps for the two downloads: 1 MiB of release JSON and 512 MiB of archive. BLOCK_BYTES is 1
// MiB, the unit in which download_archive writes.
constexpr qint64 METADATA_MAX_BYTES = 1024 * 1024;
constexpr qint64 ARCHIVE_MAX_BYTES = 512LL * 1024 * 1024;
constexpr qsizetype BLOCK_BYTES = 1048576;

// Status updates are optional, and an empty callback is skipped.
void report(const StatusCallback& status, const QString& text) {
    if (status) {
        status(text);
    }
}

// The download's integrity rests on the pinned digest, so where a redirect leads matters less than
// that it stays on HTTPS, which the client enforces.
QString any_https(const QString& target) {
    if (!target.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        throw Error(QStringLiteral("The backup-tools download was redirected away from HTTPS."));
    }
    return target;
}

// Settings shared by both requests: the URL and every redirect must be HTTPS, and the test
// transport settings (CA file, loopback port) travel with the config.
HttpsRequest base_request(const QString& url, const ToolsReleaseConfig& config) {
    HttpsRequest request;
    request.url = any_https(url);
    request.user_agent = config.user_agent;
    request.check_redirect = any_https;
    request.ca_file = config.ca_file;
    request.loopback_port = config.loopback_port;
    return request;
}

// The archive, written to `path` in blocks of 1 MiB and hashed on the way; returns the lower-case
// hexadecimal SHA-256 of what was written.
QString download_archive(const QString& url, const QString& path, const ToolsReleaseConfig& config) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    // The digest is fed inside flush() just before each block is written, so it covers exactly the
    // bytes handed to the file, in the same order.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray block;
    block.reserve(BLOCK_BYTES);
    const auto flush = [&] {
        digest.addData(block);
        if (file.write(block) != block.size()) {
            throw Error(QStringLiteral("Could not write %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        block.clear();
    };
    HttpsRequest request = base_request(url, config);
    request.max_bytes = ARCHIVE_MAX_BYTES;
    request.too_large_message =
        QStringLiteral("The backup-tools download is larger than any release it could be.");
    request.timeout = config.download_timeout;
    request.total_timeout = config.download_total;
    // Chunks of any size are regrouped into full 1 MiB blocks: when 1.5 MiB arrives as one chunk,
    // the first 1 MiB is flushed and 0.5 MiB waits for more data or for the final flush.
    request.body_sink = [&](const char* data, qsizetype size) {
        while (size > 0) {
            // take never exceeds the room left in the block, so a block grows to exactly
            // BLOCK_BYTES, is flushed there, and never goes past it.
            const qsizetype take = std::min(size, BLOCK_BYTES - block.size());
            block.append(data, take);
            data += take;
            size -= take;
            if (block.size() == BLOCK_BYTES) {
                flush();
            }
        }
    };
    https_get_limited(request);
    // Writes the partial last block; when the body was a whole number of blocks, this hashes and
    // writes nothing.
    flush();
    if (!file.flush()) {
        throw Error(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    // The hex of the raw digest is lower case, which is why the pinned value is lower-cased before
    // the two are compared.
    return QString::fromLatin1(digest.result().toHex());
}

// The folder of the first idevicebackup2.exe found, shallowest first, in name order.
std::optional<QString> find_tool_folder(const QString& root) {
    // The search is breadth first over a queue, so a shallower copy wins: x/idevicebackup2.exe is
    // found before a/b/idevicebackup2.exe even though "a" sorts first. Symbolic links are never
    // followed.
    std::deque<QString> pending{root};
    while (!pending.empty()) {
        const QDir dir(pending.front());
        pending.pop_front();
        const QFileInfoList files =
            dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& file : files) {
            // The name is compared without case, so IDEVICEBACKUP2.EXE counts as well.
            if (file.fileName().compare(QLatin1String("idevicebackup2.exe"), Qt::CaseInsensitive) == 0) {
                return dir.path();
            }
        }
        const QStringList folders =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QString& folder : folders) {
            pending.push_back(dir.filePath(folder));
        }
    }
    return std::nullopt;
}

// Copies the release's programs and libraries (files directly in `source`) into `target`, keeping
// their times. Programs other than the four tools are left out.
void stage_tools(const QString& source, const QString& target) {
    const QFileInfoList files =
        QDir(source).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString lower = file.fileName().toLower();
        // Only the top-level files of the found folder are copied. The lower-cased name is matched
        // against the lower-case tool names, so case in the archive does not matter, and files
        // other than .exe, such as libraries, are always kept.
        if (lower.endsWith(QLatin1String(".exe")) && !WINDOWS_TOOL_NAMES.contains(lower)) {
            continue;
        }
        const QString copy = QDir(target).filePath(file.fileName());
        // QFile::copy does not overwrite an existing file, so this step relies on the staging
        // folder having been emptied beforehand.
        if (!QFile::copy(file.filePath(), copy)) {
            throw Error(QStringLiteral("Could not copy %1 into the new tools folder.").arg(file.fileName()));
        }
        QFile stamped(copy);
        // Keeping the time is best effort; a copy that cannot be reopened keeps the time it was
        // copied.
        if (stamped.open(QIODevice::ReadWrite)) {
            stamped.setFileTime(file.lastModified(), QFileDevice::FileModificationTime);
        }
    }
}

// Only the three required tools are checked, so ideviceinfo.exe may be absent.
QStringList missing_tools(const QString& folder) {
    QStringList missing;
    for (const QString& name : WINDOWS_REQUIRED_TOOLS) {
        if (!QFileInfo(QDir(folder).filePath(name)).isFile()) {
            missing << name;
        }
    }
    return missing;
}

bool rename_folder(const QString& from, const QString& to) {
    return QDir().rename(from, to);
}

// Puts the staged set in place of the live one, keeping the live one as the previous set. Whatever
// fails, a working set stays at the live path or is put back there.
void swap_in(const QString& staged, const QString& live, const QString& previous) {
    // Clears out the old previous set so that moving the live folder aside has a free target name.
    remove_tree(previous);
    const bool had_live = QFileInfo::exists(live);
    // If the live set cannot be moved, nothing has changed yet except the staged copy, which is
    // dropped.
    if (had_live && !rename_folder(live, previous)) {
        remove_tree(staged);
        throw Error(
            QStringLiteral("The current backup tools could not be moved aside (are they in use?); they were "
                           "left unchanged."));
    }
    if (!rename_folder(staged, live)) {
        // The failed move may have left something at the live path, so that is removed before the
        // previous set is moved back; if there was no live set before, the path is simply left
        // empty.
        remove_tree(live);
        if (had_live && QFileInfo::exists(previous)) {
            rename_folder(previous, live);
        }
        remove_tree(staged);
        throw Error(QStringLiteral(
            "The new backup tools could not be put in place; the previous tools were restored."));
    }
}

} // namespace

QJsonDocument _download_json(const QString& url, const ToolsReleaseConfig& config) {
    HttpsRequest request = base_request(url, config);
    request.headers = {{"Accept", "application/vnd.github+json"}};
    request.max_bytes = METADATA_MAX_BYTES;
    request.too_large_message =
        QStringLiteral("The backup-tools release information is larger than expected.");
    request.timeout = config.metadata_timeout;
    const HttpsResponse response = https_get_limited(request);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw Error(QStringLiteral("The backup-tools release information could not be read."));
    }
    return document;
}

InstallResult install_pinned_tools(const ToolsReleaseConfig& config, const StatusCallback& status) {
    // The build settings are checked before any network use, so a build without a pinned release
    // fails at once. The digest must be 64 hex digits, in either case.
    static const QRegularExpression digest_shape(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!digest_shape.match(config.sha256).hasMatch() || config.tag.isEmpty() || config.asset.isEmpty()) {
        throw Error(
            QStringLiteral("This build of Quillbrook has no approved backup-tools release, so the tools "
                           "cannot be downloaded; install them from your administrator's copy."));
    }
    report(status, QStringLiteral("Reading backup-tools release information..."));
    // A JSON array or scalar gives an empty object here, which then fails the tag check below.
    const QJsonObject release = _download_json(config.release_api(), config).object();
    // The release returned by the API must carry exactly the pinned tag, compared with case.
    if (release.value(QLatin1String("tag_name")).toString() != config.tag) {
        throw Error(
            QStringLiteral("Backup-tools release identity did not match the version approved for this "
                           "Quillbrook release."));
    }
    QJsonObject asset;
    const QJsonArray assets = release.value(QLatin1String("assets")).toArray();
    // The first asset whose name is exactly the pinned name is used.
    for (const QJsonValue& candidate : assets) {
        if (candidate.toObject().value(QLatin1String("name")).toString() == config.asset) {
            asset = candidate.toObject();
            break;
        }
    }
    if (asset.isEmpty()) {
        throw Error(QStringLiteral("The pinned backup-tools asset was not found: %1").arg(config.asset));
    }
    const QString url = asset.value(QLatin1String("browser_download_url")).toString();
    // The slash after web_host keeps out a host name that only begins with web_host.
    if (!url.startsWith(QStringLiteral("https://") + config.web_host + QLatin1Char('/'))) {
        throw Error(QStringLiteral("Unexpected backup-tools download URL."));
    }

    // The runtime root only: the tools folder appears when a verified set is moved in.
    QDir().mkpath(runtime_root());
    // QTemporaryDir removes itself when it goes out of scope, so the archive and the extracted
    // files are cleaned up on every throw below.
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/quillbrook-limd-XXXXXX"));
    if (!temporary.isValid()) {
        throw Error(QStringLiteral("Could not create a temporary folder for the download: %1")
                        .arg(temporary.errorString()));
    }
    report(status, QStringLiteral("Downloading %1...").arg(config.asset));
    // Only the file-name part of the asset name is used, so the archive is written inside the
    // temporary folder.
    const QString archive = QDir(temporary.path()).filePath(QFileInfo(config.asset).fileName());
    const QString digest = download_archive(url, archive, config);
    // Nothing from the download is unpacked or moved before this check, so on a mismatch the live
    // tools are untouched.
    if (digest != config.sha256.toLower()) {
        throw Error(
            QStringLiteral("Backup-tools security verification failed. The downloaded file did not match the "
                           "SHA-256 approved for this Quillbrook release. The existing known-good tools were "
                           "left unchanged."));
    }
    report(status, QStringLiteral("Verified backup-tools SHA-256. Installing known-good tools..."));
    const QString extracted = QDir(temporary.path()).filePath(QStringLiteral("extract"));
    // Extraction applies its own entry checks and its default limits on top of the 512 MiB cap
    // already put on the download.
    extract_tools_archive(archive, extracted);
    const std::optional<QString> source = find_tool_folder(extracted);
    if (!source) {
        throw Error(
            QStringLiteral("idevicebackup2.exe was not found in the downloaded backup-tools release."));
    }

    const QString live = tools_dir();
    const QString staged = runtime_root() + QStringLiteral("/tools.new");
    const QString previous = runtime_root() + QStringLiteral("/tools.previous");
    // A tools.new left behind by an earlier failed run is removed before staging starts.
    remove_tree(staged);
    if (!QDir().mkpath(staged)) {
        throw Error(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(staged)));
    }
    try {
        stage_tools(*source, staged);
    } catch (...) {
        remove_tree(staged);
        throw;
    }
    // The required tools are checked in the staged copy, so an incomplete release never replaces
    // the live set.
    if (const QStringList missing = missing_tools(staged); !missing.isEmpty()) {
        remove_tree(staged);
        throw Error(QStringLiteral(
                        "Verified backup-tools package was incomplete. Existing tools were left unchanged. "
                        "Missing: ") +
                    missing.join(QLatin1String(", ")));
    }
    swap_in(staged, live, previous);
    temporary.remove();
    // A second check on the live path confirms the set that was moved in; the old set is kept as
    // tools.previous by now.
    if (const QStringList missing = missing_tools(live); !missing.isEmpty()) {
        throw Error(QStringLiteral("Backup tools were installed incompletely. Missing: ") +
                    missing.join(QLatin1String(", ")));
    }
    // On this path the result echoes the pinned values together with where the tools now are.
    return InstallResult{config.tag, config.sha256, config.asset, live};
}

InstallResult install_backup_tools(const StatusCallback& status) {
#ifdef Q_OS_WIN
    return install_pinned_tools(tools_release_config(), status);
#else
    // Elsewhere the distribution's packages are installed, and the tools must then be findable on
    // the search path before success is reported.
    install_system_packages(DEVICE_TOOL_PACKAGES, status);
    if (!tools_ready()) {
        throw Error(
            QStringLiteral("The packages were installed, but the iPhone backup tools were still not found on "
                           "the search path; open a new session and check again."));
    }
    const std::optional<QVersionNumber> version = backup_tool_version();
    // The release is left empty when the version cannot be read, and the asset field lists the
    // packages joined with commas.
    return InstallResult{version ? version->toString() : QString(), QString(),
                         DEVICE_TOOL_PACKAGES.join(QLatin1String(", ")), tools_location()};
#endif
}

} // namespace qb
