#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qb {

constexpr int UPDATE_SCHEMA_VERSION = 1;
// The key id a manifest names says which platform's releases it describes: a correctly signed Windows
// manifest served where the Linux one belongs must not hand a Windows installer to a Linux computer.
inline constexpr const char* UPDATE_KEY_ID = "quillbrook-updates-2026-01"; // Windows
inline constexpr const char* LINUX_UPDATE_KEY_ID = "quillbrook-linux-updates-2026-01";
inline constexpr const char* UPDATE_SIGNATURE_ALGORITHM = "RSA-PKCS1-v1_5-SHA256";

// What the signed update manifest says about the newest release, measured against the running version.
struct UpdateInfo {
    QString latest_version;
    QString minimum_supported_version;
    QString installer_url;     // as the address check returned it
    QString installer_sha256;  // empty, or 64 lower-case hexadecimal digits
    QString release_notes_url; // as the address check returned it
    bool critical = false;
    bool update_available = false;        // the latest version is newer than the running one
    bool minimum_update_required = false; // the running version is older than the minimum supported one
};

// Whether text is a SHA-256 digest as the manifest keeps it: exactly 64 lower-case hexadecimal digits.
bool is_lower_hex_digest(const QString& text);

// Admits only an HTTPS address on one of the trusted hosts, on the standard port, without user
// information or fragment, and returns it put back together. Otherwise throws Error with a sentence
// that begins with the label ("update", "update redirect", "installer", ...).
QString _validate_update_url(const QString& value, const QString& label, const QStringList& trusted_hosts);

// Checks that signature_file (Base64 text, white space allowed anywhere) is an RSASSA-PKCS1-v1_5 /
// SHA-256 signature of exactly these manifest bytes, made with the key in public_key_path. The key file
// is read on every call (empty path: the key shipped with the program). Throws Error when the manifest
// is not accepted; a signature that cannot be decoded carries the reason as the error's details.
void verify_update_signature(const QByteArray& manifest, const QByteArray& signature_file,
                             const QString& public_key_path = QString());

// Reads verified manifest bytes, checking every field in a fixed order; throws Error with the first
// problem found. The manifest's key id must be key_id, the running platform's.
UpdateInfo parse_update_manifest(const QByteArray& manifest, const QString& running_version,
                                 const QStringList& trusted_hosts, const QString& key_id);

} // namespace qb
