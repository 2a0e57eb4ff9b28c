// Checking for and downloading application updates: the manifest and signature with hard limits, and
// the installer streamed to disk, hashed on the way and kept only when it matches the signed digest.
#include "update/app_update.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/https_client.h"
#include "common/url.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace qb {
namespace {

// Installer bytes are hashed and written in pieces of this size (one mebibyte). The progress text
// also divides by it to show whole MB.
constexpr qsizetype CHUNK_BYTES = 1048576;
// An installer arriving slower than this for the whole time-out counts as stalled.
constexpr long INSTALLER_MIN_BYTES_PER_SECOND = 1024;
// 600 MiB over a slow line takes hours; only a stalled download is cut off early.
constexpr std::chrono::hours INSTALLER_TOTAL_TIMEOUT{12};

const QString CANT_REACH = QStringLiteral(
    "Can't reach the Quillbrook update service. Check your internet connection and try again.");

// Letters, digits and . _ - + ~ % only, not starting with a dot: a name that stays inside the cache
// folder and means the same to every tool that later opens it.
bool is_plain_file_name(const QString& name) {
    // Empty names, names over 200 characters and names starting with a dot (hidden names, "." and
    // "..") are refused before any character is checked.
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    // Characters are compared by their UTF-16 code against ASCII ranges, so "é", spaces and both
    // kinds of slash fail, which keeps the name a single path segment.
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
               u == '_' || u == '-' || u == '+' || u == '~' || u == '%';
    });
}

std::optional<qint64> whole_number(const QByteArray& text) {
    const QByteArray value = text.trimmed();
    // At most 18 digits keeps the value below the qint64 limit, so toLongLong cannot overflow. A
    // sign, an inner space or any other character gives nothing.
    if (value.isEmpty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return value.toLongLong();
}

HttpsRequest update_request(const QString& url, const QString& running_version, const QByteArray& accept,
                            const UpdateConfig& config) {
    const QStringList hosts = config.trusted_update_hosts;
    HttpsRequest request;
    request.url = url;
    // For example, product "App" and running version "1.2.0" send the User-Agent "App/1.2.0".
    request.user_agent = (config.user_agent_product + QLatin1Char('/') + running_version).toUtf8();
    request.headers = {{"Accept", accept}};
    request.check_redirect = [hosts](const QString& target) {
        return _validate_update_url(target, QStringLiteral("update redirect"), hosts);
    };
    request.ca_file = config.ca_file;
    request.loopback_port = config.loopback_port;
    return request;
}

// The manifest or the signature: at most limit bytes, from a trusted address only.
QByteArray download_limited(const QString& url, qint64 limit, const QByteArray& accept,
                            const QString& running_version, const UpdateConfig& config) {
    const QStringList hosts = config.trusted_update_hosts;
    // The address is validated before any connection is made, and the validated form is what gets
    // requested.
    HttpsRequest request = update_request(_validate_update_url(url, QStringLiteral("update"), hosts),
                                          running_version, accept, config);
    request.max_bytes = limit;
    request.too_large_message = QStringLiteral("The update manifest exceeded the allowed size.");
    request.check_final_url = [hosts](const QString& answered) {
        return _validate_update_url(answered, QStringLiteral("update response"), hosts);
    };
    request.timeout = config.manifest_timeout;
    return https_get_limited(request).body;
}

// The update service's own failures become sentences about the service; refusals pass unchanged.
QByteArray download_from_service(const QString& url, qint64 limit, const QByteArray& accept,
                                 const QString& running_version, const UpdateConfig& config) {
    try {
        return download_limited(url, limit, accept, running_version, config);
    } catch (const HttpStatusError& error) {
        // A 404 gets its own sentence, and any other status is reported by its number. Exceptions
        // of other types, such as address or size refusals, are not caught here and reach the
        // caller unchanged.
        if (error.status() == 404) {
            throw Error(QStringLiteral("The Quillbrook update service is not published yet."));
        }
        throw Error(QStringLiteral("The Quillbrook update service returned HTTP %1.").arg(error.status()));
    } catch (const NetworkError& error) {
        throw Error(CANT_REACH, error.reason());
    } catch (const DownloadInterrupted& error) {
        throw Error(CANT_REACH, error.details());
    }
}

// A partial file of its own for every download: "<installer>.<pid>-<random>.download". Two windows that
// download the same installer never write into, remove or move each other's file.
QString new_partial_file_name(const QString& destination) {
    // For example, process 4120 saving "setup.exe" writes something like
    // "setup.exe.4120-1f3a9c.download". The pid lets a later cleanup tell whether the writer still
    // runs.
    return destination + QStringLiteral(".%1-%2.download")
                             .arg(QString::number(platform::current_pid()),
                                  QString::number(QRandomGenerator::global()->generate64(), 16));
}

// Partial files that interrupted downloads left behind for this installer: the one shared name of
// earlier versions, and those whose process no longer runs. Another process's download goes on.
void remove_abandoned_partial_files(const QString& destination) {
    const QFileInfo target(destination);
    const QString stem = QRegularExpression::escape(target.fileName());
    // Matches "<name>.download" (group 2 empty) and "<name>.<pid>-<hex>.download". With
    // "setup.exe", "setup.exe.4120-ab12.download" matches but "setup.exe.tmp" does not.
    static const QString shape = QStringLiteral("^%1(\\.([0-9]+)-[0-9a-f]+)?\\.download$");
    const QRegularExpression pattern(shape.arg(stem));
    const QStringList names = target.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch()) {
            continue;
        }
        const QString pid = match.captured(2);
        // The unnumbered shared name is always removed. A numbered file is removed only when its
        // process is no longer running.
        if (pid.isEmpty() || !platform::process_running(pid.toLongLong())) {
            QFile::remove(target.dir().filePath(name));
        }
    }
}

// The SHA-256 of a file in lower-case hexadecimal, read in chunks; empty when it cannot be read.
QString file_digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error gives an empty string rather than a digest of part of the file.
    if (!hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString update_cache_folder() {
    const QString base = platform::local_appdata_dir().value_or(QDir::tempPath());
    const QString folder = QDir::cleanPath(base + QStringLiteral("/Vellmore Apps/Quillbrook/Updates"));
    // mkpath also succeeds when the folder already exists, so repeated calls return the same
    // folder.
    if (!QDir().mkpath(folder)) {
        throw Error(
            QStringLiteral("Could not create the update folder %1.").arg(QDir::toNativeSeparators(folder)));
    }
    return folder;
}

UpdateInfo check_for_app_update(const QString& running_version, const UpdateConfig& config) {
    const QByteArray manifest = download_from_service(config.manifest_url, UPDATE_MAX_BYTES,
                                                      "application/json", running_version, config);
    const QByteArray signature = download_from_service(config.signature_url, UPDATE_SIGNATURE_MAX_BYTES,
                                                       "text/plain", running_version, config);
    // parse_update_manifest only ever sees bytes whose signature has already passed, so this order
    // must stay.
    verify_update_signature(manifest, signature, config.public_key_path);
    return parse_update_manifest(manifest, running_version, config.trusted_update_hosts, config.key_id);
}

QString _installer_file_name(const QString& installer_url, const QString& latest_version,
                             const UpdateConfig& config) {
    const std::optional<UrlParts> parts = split_url(installer_url.trimmed());
    const QString path = parts ? parts->path : QString();
    // lastIndexOf gives -1 when there is no slash, so mid(0) keeps the whole path. An unreadable
    // URL gives an empty path and falls through to the default name.
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (segment.endsWith(config.installer_suffix, Qt::CaseInsensitive) && is_plain_file_name(segment)) {
        return segment;
    }
    // The version comes from the signed manifest, but it still never picks the folder.
    QString version = latest_version;
    // Each character not allowed in a plain name becomes "_". The dot is let through explicitly
    // because a lone "." fails the leading-dot rule. So "2.1 beta/3" becomes "2.1_beta_3".
    for (QChar& c : version) {
        if (!is_plain_file_name(QString(c)) && c != QLatin1Char('.')) {
            c = QLatin1Char('_');
        }
    }
    return config.default_installer_name.arg(version);
}

QString _installer_progress_text(const QString& latest_version, qint64 total,
                                 const std::optional<QByteArray>& content_length) {
    const QString start = QStringLiteral("Downloading Quillbrook %1...").arg(latest_version);
    // With no Content-Length, whole mebibytes are shown. For example, 5,500,000 bytes shows " 5
    // MB".
    if (!content_length) {
        return start + QStringLiteral(" %1 MB").arg(total / CHUNK_BYTES);
    }
    const std::optional<qint64> length = whole_number(*content_length);
    if (!length) {
        return start;
    }
    // The divisor is at least 1, so a length of "0" cannot divide by zero. The cap of 99 holds
    // even when more bytes arrive than announced. For example, 3,000,000 of 12,000,000 bytes shows
    // 25%.
    const qint64 percent = std::min<qint64>(99, total * 100 / std::max<qint64>(1, *length));
    return start + QStringLiteral(" %1%").arg(percent);
}

QString download_verified_installer(const UpdateInfo& info, const QString& running_version,
                                    const std::function<void(const QString&)>& status,
                                    const UpdateConfig& config) {
    const QString expected = info.installer_sha256.trimmed().toLower();
    // The digest is checked before any network access or file creation, so an update without a
    // valid digest downloads nothing.
    if (!is_lower_hex_digest(expected)) {
        throw Error(QStringLiteral("This update is not installable automatically because its signed manifest "
                                   "does not include a valid installer SHA-256."));
    }
    const QStringList hosts = config.trusted_update_hosts;
    const QString url = _validate_update_url(info.installer_url, QStringLiteral("installer"), hosts);
    const QString destination =
        update_cache_folder() + QLatin1Char('/') + _installer_file_name(url, info.latest_version, config);
    // Cleanup runs before the new partial name is made, so leftovers of ended downloads go while
    // files of running downloads stay.
    remove_abandoned_partial_files(destination);
    const QString partial = new_partial_file_name(destination);
    const QString too_large = QStringLiteral("The update installer is larger than the allowed size.");

    QFile file(partial);
    try {
        // NewOnly makes the open fail when the file already exists, so another download's partial
        // file is never truncated or shared.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw Error(QStringLiteral("Could not create %1: %2")
                            .arg(QDir::toNativeSeparators(partial), file.errorString()));
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 total = 0;
        std::optional<QByteArray> content_length;
        const auto take_chunk = [&](const char* data, qsizetype size) {
            total += size;
            // The size is checked before hashing and writing, so no byte past installer_max_bytes
            // reaches the file, on top of the client's own max_bytes cap.
            if (total > config.installer_max_bytes) {
                throw Error(too_large);
            }
            hash.addData(QByteArrayView(data, size));
            if (!write_all(file, QByteArrayView(data, size))) {
                throw Error(QStringLiteral("Could not write %1: %2")
                                .arg(QDir::toNativeSeparators(partial), file.errorString()));
            }
            if (status) {
                status(_installer_progress_text(info.latest_version, total, content_length));
            }
            // Cancellation is checked after each written chunk, so it takes effect within about
            // one mebibyte.
            check_cancelled();
        };

        // Network pieces of any size are gathered and passed on in whole mebibytes. For example,
        // pieces of 700 KiB and 600 KiB give one 1 MiB chunk and leave 276 KiB waiting.
        QByteArray pending;
        pending.reserve(CHUNK_BYTES);
        HttpsRequest request = update_request(url, running_version, "application/octet-stream", config);
        request.max_bytes = config.installer_max_bytes;
        request.too_large_message = too_large;
        request.check_final_url = [hosts](const QString& answered) {
            return _validate_update_url(answered, QStringLiteral("installer response"), hosts);
        };
        request.timeout = config.installer_timeout;
        request.total_timeout = INSTALLER_TOTAL_TIMEOUT;
        request.min_bytes_per_second = INSTALLER_MIN_BYTES_PER_SECOND;
        request.on_body_start = [&](const std::optional<QByteArray>& length) { content_length = length; };
        request.body_sink = [&](const char* data, qsizetype size) {
            pending.append(data, size);
            qsizetype used = 0;
            while (pending.size() - used >= CHUNK_BYTES) {
                take_chunk(pending.constData() + used, CHUNK_BYTES);
                used += CHUNK_BYTES;
            }
            // The consumed bytes are dropped once after the loop, so the leftover moves once per
            // piece rather than once per chunk.
            pending.remove(0, used);
        };
        try {
            https_get_limited(request);
        } catch (const HttpStatusError& error) {
            throw Error(
                QStringLiteral("The update installer could not be downloaded: the server answered with "
                               "HTTP %1.")
                    .arg(error.status()));
        } catch (const NetworkError& error) {
            throw Error(
                QStringLiteral("The update installer could not be downloaded: %1").arg(error.reason()));
        }
        // The final piece, shorter than a mebibyte, is taken only once the transfer has ended, so
        // it is still size-checked, hashed and written.
        if (!pending.isEmpty()) {
            take_chunk(pending.constData(), pending.size());
        }
        if (total == 0) {
            throw Error(QStringLiteral("The update installer download was empty."));
        }
        // The digest covers every byte received and is compared only at the end. Until then the
        // data stays under the partial name.
        if (QString::fromLatin1(hash.result().toHex()) != expected) {
            throw Error(
                QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
        }
        if (!flush_to_disk(file)) {
            throw Error(QStringLiteral("Could not write %1: %2")
                            .arg(QDir::toNativeSeparators(partial), file.errorString()));
        }
        file.close();
        replace_file(partial, destination);
    } catch (...) {
        file.close();
        QFile::remove(partial);
        throw;
    }
    if (status) {
        status(QStringLiteral("Update installer verified."));
    }
    return destination;
}

void verify_installer_file(const QString& installer, const QString& expected_sha256) {
    const QString expected = expected_sha256.trimmed().toLower();
    // file_digest returns an empty string for a file it cannot open or read, so a missing
    // installer fails here just as a changed one does.
    if (!is_lower_hex_digest(expected) || file_digest(installer) != expected) {
        throw Error(
            QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
    }
}

} // namespace qb
