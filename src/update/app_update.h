#pragma once

#include "update/update_config.h"
#include "update/update_manifest.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

// Where verified installers are kept: the local application-data folder (LOCALAPPDATA; on Linux the
// XDG data home when that is unset), else the system's temporary folder, then
// "Vellmore Apps/Quillbrook/Updates". Created with its parents; throws Error when that fails.
QString update_cache_folder();

// Fetches the signed update manifest and its signature from the update service, verifies the signature
// over the exact bytes, then reads the manifest. Blocks; meant for a background job. Throws Error with
// a sentence for the user (the update service's state, an address refused, a size or signature refusal,
// or a manifest problem).
UpdateInfo check_for_app_update(const QString& running_version, const UpdateConfig& config = update_config());

// Downloads the installer that info names into the update cache folder, hashing it on the way, and
// keeps it only when its SHA-256 matches the signed digest. Returns the installer's path. status (called
// on this thread) receives progress texts. Every download writes a partial file of its own
// ("<installer>.<pid>-<random>.download"), so downloads in two windows never touch each other's; those
// of interrupted downloads are removed first. On any failure the partial file is removed and an
// installer already in the folder under another name is left alone. Honours check_cancelled().
QString download_verified_installer(const UpdateInfo& info, const QString& running_version,
                                    const std::function<void(const QString&)>& status = {},
                                    const UpdateConfig& config = update_config());

// Checks the installer's bytes against the signed digest once more, right before it is handed on: the
// file sat in a folder of the user's between the download and now. Throws Error "The downloaded
// installer failed SHA-256 verification and was not opened." when it is missing or differs.
void verify_installer_file(const QString& installer, const QString& expected_sha256);

// The file name an installer is saved under: the last segment of the URL's path, unchanged, when it ends
// in this platform's installer suffix and is a plain file name; otherwise the default name for
// latest_version.
QString _installer_file_name(const QString& installer_url, const QString& latest_version,
                             const UpdateConfig& config);

// The progress text after total bytes, given the answer's Content-Length header (absent when it had none).
QString _installer_progress_text(const QString& latest_version, qint64 total,
                                 const std::optional<QByteArray>& content_length);

} // namespace qb
