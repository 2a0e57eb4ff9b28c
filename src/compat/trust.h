#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qb {

// Largest rules manifest and largest signature file accepted from anywhere.
constexpr qsizetype RULES_MAX_BYTES = 262144;
constexpr qsizetype RULES_SIGNATURE_MAX_BYTES = 16384;

// Admits only an HTTPS address on one of the allowed hosts, on the standard port, without credentials
// or fragment, and returns it put back together. Otherwise throws Error with a sentence naming the
// label ("rules", "rules redirect", "rules response", "app update").
QString _validate_https_url(const QString& url, const QStringList& allowed_hosts, const QString& label);

// The raw signature from a signature file (Base64 text, white space allowed anywhere). Throws Error.
QByteArray _decode_signature(const QByteArray& signature_file);

// Checks that signature_file holds an RSASSA-PKCS1-v1_5 / SHA-256 signature of exactly these manifest
// bytes, made with the key in public_key_path (empty: the key shipped with the program). The key file
// is read on every call. Throws Error when the manifest is not accepted.
void verify_rules_signature(const QByteArray& manifest, const QByteArray& signature_file,
                            const QString& public_key_path = QString());

} // namespace qb
