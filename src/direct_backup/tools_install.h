#pragma once

#include "common/app_version.h"
#include "direct_backup/tool_runner.h"

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Installing the device tools. Windows: one pinned release archive of the tools, proven by its SHA-256
// digest and swapped into the tools folder so that a failed or tampered download never replaces a
// working set. Linux: the distribution's packages.
namespace qb {

// The pinned release. The program uses tools_release_config(), fixed when it is built; tests hand
// their own copy (a loopback server and its CA) to the functions that take one.
struct ToolsReleaseConfig {
    QString tag;        // PINNED_TOOLS_TAG
    QString asset;      // PINNED_TOOLS_ASSET
    QString sha256;     // PINNED_TOOLS_SHA256: 64 hex digits, any case
    QString api_host;   // the code-hosting service's API host
    QString web_host;   // its web host: downloads must start with https://<web_host>/
    QString repository; // owner/name of the repository that publishes the Windows builds
    QByteArray user_agent = "Vellmore-Quillbrook/" + app_version().toUtf8();

    // Transport. A shipped build leaves these alone: the system's trust store and DNS.
    QString ca_file;
    std::optional<quint16> loopback_port;
    std::chrono::milliseconds metadata_timeout{30000};
    std::chrono::milliseconds download_timeout{60000}; // connecting and each stall
    std::chrono::milliseconds download_total{std::chrono::minutes(30)};

    // TOOLS_RELEASE_API: https://<api_host>/repos/<repository>/releases/tags/<tag>
    QString release_api() const;
};

ToolsReleaseConfig tools_release_config();

inline const QString APPLE_SUPPORT_WINGET_ID = QStringLiteral("Apple.AppleMobileDeviceSupport");

// The file names inside the pinned Windows archive.
inline const QStringList WINDOWS_REQUIRED_TOOLS = {QStringLiteral("idevicebackup2.exe"),
                                                   QStringLiteral("idevice_id.exe"),
                                                   QStringLiteral("idevicepair.exe")};
inline const QStringList WINDOWS_TOOL_NAMES =
    WINDOWS_REQUIRED_TOOLS + QStringList{QStringLiteral("ideviceinfo.exe")};

struct InstallResult {
    QString release;   // the pinned tag (Linux: the installed tools' version, when known)
    QString sha256;    // the pinned digest (Linux: empty)
    QString asset;     // the asset name (Linux: the packages)
    QString tools_dir; // where the tools now are
};

// The decoded JSON body of an HTTPS GET (User-Agent as configured, Accept
// "application/vnd.github+json", redirects followed, at most 1 MiB). Throws Error.
QJsonDocument _download_json(const QString& url, const ToolsReleaseConfig& config);

// Installs the tools the platform's way and returns what was installed; throws Error with one
// sentence. Blocks for the whole download or install: run it as a background task.
InstallResult install_backup_tools(const StatusCallback& status = {});

// The pinned-archive install into the tools folder (the Windows way, on any system).
InstallResult install_pinned_tools(const ToolsReleaseConfig& config, const StatusCallback& status = {});

} // namespace qb
