/*
 * Checks rules download addresses and rules signatures. _validate_https_url turns each refusal
 * reported by check_trusted_https_url into an Error whose sentence names the label.
 * verify_rules_signature bounds the manifest size, loads the public key, and hands the signature
 * decoded by _decode_signature to the key's check, throwing Error at the first step that fails.
 */
#include "compat/trust.h"

#include "common/error.h"
#include "common/rsa_signature.h"
#include "common/url.h"
#include "compat/rules_config.h"

#include <optional>

namespace qb {

QString _validate_https_url(const QString& url, const QStringList& allowed_hosts, const QString& label) {
    const CheckedUrl checked = check_trusted_https_url(url, allowed_hosts);
    if (!checked.refusal) {
        return checked.url;
    }
    // Each refusal has its own sentence. Fragment breaks out to the throw after the switch, and
    // any refusal value without a case ends there too.
    switch (*checked.refusal) {
    case UrlRefusal::Malformed:
        throw Error(QStringLiteral("Invalid %1 URL.").arg(label));
    case UrlRefusal::BadPort:
        throw Error(QStringLiteral("Invalid %1 URL port.").arg(label));
    case UrlRefusal::NotHttps:
        throw Error(QStringLiteral("%1 URL must use HTTPS.").arg(label));
    case UrlRefusal::UntrustedHost:
        throw Error(QStringLiteral("%1 URL host is not trusted.").arg(label));
    case UrlRefusal::NonStandardPort:
        throw Error(QStringLiteral("%1 URL must use the standard HTTPS port.").arg(label));
    case UrlRefusal::Credentials:
        throw Error(QStringLiteral("%1 URL must not contain credentials.").arg(label));
    case UrlRefusal::Fragment:
        break;
    }
    throw Error(QStringLiteral("%1 URL must not contain a fragment.").arg(label));
}

QByteArray _decode_signature(const QByteArray& signature_file) {
    // The size is checked on the raw text before any decoding, so an oversized file is refused
    // without decoding it; an empty file is refused here as well.
    if (signature_file.isEmpty() || signature_file.size() > RULES_SIGNATURE_MAX_BYTES) {
        throw Error(QStringLiteral("The iOS rules signature has an invalid size."));
    }
    // White space is stripped first so line-wrapped Base64 still decodes; decode_base64_strict
    // yields nothing for input it rejects.
    const std::optional<QByteArray> raw = decode_base64_strict(remove_ascii_whitespace(signature_file));
    if (!raw) {
        throw Error(QStringLiteral("The iOS rules signature is not valid Base64."));
    }
    // The decoded signature must be between 256 and 1024 bytes inclusive.
    if (raw->size() < 256 || raw->size() > 1024) {
        throw Error(QStringLiteral("The iOS rules signature length is invalid."));
    }
    return *raw;
}

void verify_rules_signature(const QByteArray& manifest, const QByteArray& signature_file,
                            const QString& public_key_path) {
    if (manifest.isEmpty() || manifest.size() > RULES_MAX_BYTES) {
        throw Error(QStringLiteral("The iOS rules file has an invalid size."));
    }
    // An empty path falls back to the configured key path. The key is loaded on every call, so
    // nothing is kept between checks.
    const RsaPublicKey key =
        RsaPublicKey::load(public_key_path.isEmpty() ? rules_config().public_key_path : public_key_path,
                           QStringLiteral("iOS rules public key"));
    const QByteArray signature = _decode_signature(signature_file);
    if (!key.verifies(signature, manifest)) {
        throw Error(QStringLiteral("The iOS rules signature could not be verified."));
    }
}

} // namespace qb
