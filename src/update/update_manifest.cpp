// The signed update manifest: address rules, the signature over its exact bytes, and its fields.
#include "update/update_manifest.h"

#include "common/error.h"
#include "common/json.h"
#include "common/rsa_signature.h"
#include "common/url.h"
#include "common/version.h"
#include "update/update_config.h"

#include <cmath>
#include <optional>

namespace qb {
namespace {

using Json = nlohmann::ordered_json;

// The only top-level keys parse_update_manifest accepts. Any other key, even one whose value is
// null, makes it throw before a single field is read, so a new manifest field needs an entry here
// first.
const char* const ALLOWED_KEYS[] = {"schema_version",
                                    "key_id",
                                    "signature_algorithm",
                                    "latest_version",
                                    "minimum_supported_version",
                                    "installer_url",
                                    "release_notes_url",
                                    "installer_sha256",
                                    "critical",
                                    "published"};

// Returns nullptr only when the key is absent, so callers can tell absent from present-but-null: a
// null "installer_sha256" is treated like an absent one, while a null "critical" is refused.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A member's text: the string itself; absent, null or any other kind of value counts as empty.
QString text_of(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                                  : QString();
}

// "schema_version" as a whole number. Absent, null, false, 0 and other empty values count as 0, a number
// is cut to its whole part, and text holding a decimal whole number is read. Absent when the value
// cannot be read as a whole number at all.
std::optional<qint64> schema_number(const Json* value) {
    // Absent and null give 0, so a manifest without schema_version gets past this step and is
    // refused later as an unsupported schema, not as unreadable.
    if (value == nullptr || value->is_null()) {
        return 0;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    // Signed integers are used as they are. A non-negative literal such as 1, which the parser
    // stores as unsigned, falls through to the double branch: 1 becomes 1.0 and then 1.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<qint64>();
    }
    if (value->is_number()) {
        // Worked cases: 1.9 and 1.2 give 1, -0.5 gives 0, and 1e20 gives -1, which can never match
        // the supported version.
        const double number = value->get<double>();
        // Anything this large is not 1 either; only its size matters.
        return std::fabs(number) < 1e18 ? static_cast<qint64>(std::trunc(number)) : qint64{-1};
    }
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>());
        // The emptiness test runs before trimming, so "" gives 0, but "  " trims to empty text,
        // toLongLong fails, and the result is absent. " 1 " reads as 1, and "1.0" is absent.
        if (text.isEmpty()) {
            return 0;
        }
        bool ok = false;
        const qint64 number = text.trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    // Only empty lists and objects count as 0; a non-empty list or object cannot be read as a
    // number.
    if (value->empty()) {
        return 0; // an empty list or object
    }
    return std::nullopt;
}

// The URL check on a manifest member: absent, empty or non-text values are checked as "".
QString checked_url(const Json& manifest, const char* key, const QString& label, const QStringList& hosts) {
    return _validate_update_url(text_of(manifest, key), label, hosts);
}

} // namespace

bool is_lower_hex_digest(const QString& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) {
            return false;
        }
    }
    return true;
}

QString _validate_update_url(const QString& value, const QString& label, const QStringList& trusted_hosts) {
    const CheckedUrl checked = check_trusted_https_url(value, trusted_hosts);
    if (!checked.refusal) {
        return checked.url;
    }
    switch (*checked.refusal) {
    case UrlRefusal::Malformed:
    case UrlRefusal::BadPort:
        throw Error(QStringLiteral("Invalid %1 URL.").arg(label));
    case UrlRefusal::Fragment:
        throw Error(QStringLiteral("%1 URL must not contain a fragment.").arg(label));
    case UrlRefusal::NotHttps:
    case UrlRefusal::UntrustedHost:
    case UrlRefusal::NonStandardPort:
    case UrlRefusal::Credentials:
        break;
    }
    throw Error(QStringLiteral("%1 URL is not trusted.").arg(label));
}

void verify_update_signature(const QByteArray& manifest, const QByteArray& signature_file,
                             const QString& public_key_path) {
    // The size is checked before the key file is loaded, so an empty manifest or one over 65536
    // bytes is refused without reading the key.
    if (manifest.isEmpty() || manifest.size() > UPDATE_MAX_BYTES) {
        throw Error(QStringLiteral("The update manifest has an invalid size."));
    }
    const RsaPublicKey key =
        RsaPublicKey::load(public_key_path.isEmpty() ? update_config().public_key_path : public_key_path,
                           QStringLiteral("update public key"));
    const QString refused = QStringLiteral("The update manifest signature could not be verified.");
    // White space is stripped first so wrapped Base64 is accepted; the 16384-byte limit applies to
    // the stripped text.
    const QByteArray compact = remove_ascii_whitespace(signature_file);
    if (compact.isEmpty() || compact.size() > UPDATE_SIGNATURE_MAX_BYTES) {
        throw Error(refused, QStringLiteral("The update signature has an invalid size."));
    }
    const std::optional<QByteArray> signature = decode_base64_strict(compact);
    if (!signature) {
        throw Error(refused, QStringLiteral("The update signature is not valid Base64."));
    }
    // The bounds are 256 to 1024 decoded bytes, the signature sizes of 2048-bit to 8192-bit RSA
    // keys.
    if (signature->size() < 256 || signature->size() > 1024) {
        throw Error(refused, QStringLiteral("The update signature length is invalid."));
    }
    // A mismatch carries no details, unlike the decoding failures above.
    if (!key.verifies(*signature, manifest)) {
        throw Error(refused);
    }
}

UpdateInfo parse_update_manifest(const QByteArray& manifest, const QString& running_version,
                                 const QStringList& trusted_hosts, const QString& key_id) {
    // Bytes that are not valid UTF-8 are never parsed and get the same message as malformed JSON.
    const std::optional<Json> parsed = is_valid_utf8(manifest) ? parse_json_bounded(manifest) : std::nullopt;
    if (!parsed) {
        throw Error(QStringLiteral("The update manifest is not valid JSON."));
    }
    const Json& data = *parsed;
    if (!data.is_object()) {
        throw Error(QStringLiteral("The update manifest is invalid."));
    }
    for (const auto& item : data.items()) {
        bool allowed = false;
        for (const char* key : ALLOWED_KEYS) {
            allowed = allowed || item.key() == key;
        }
        if (!allowed) {
            throw Error(QStringLiteral("The update manifest contains unsupported fields."));
        }
    }
    // Steps run in this order: unknown keys, schema, key id, algorithm, versions, URLs, digest,
    // critical flag. So a manifest naming another platform's key id is refused before its
    // addresses are looked at.
    const std::optional<qint64> schema = schema_number(member(data, "schema_version"));
    if (!schema) {
        throw Error(QStringLiteral("The update manifest schema version is not a whole number."));
    }
    if (*schema != UPDATE_SCHEMA_VERSION) {
        throw Error(QStringLiteral("The update manifest schema is not supported."));
    }
    // An exact comparison with no trimming, so another platform's correctly signed manifest fails
    // here.
    if (text_of(data, "key_id") != key_id) {
        throw Error(QStringLiteral("The update manifest uses an unknown signing key."));
    }
    if (text_of(data, "signature_algorithm") != QLatin1String(UPDATE_SIGNATURE_ALGORITHM)) {
        throw Error(QStringLiteral("The update manifest uses an unsupported signature algorithm."));
    }
    UpdateInfo info;
    // A version that is not text becomes empty and ends in the missing-version error.
    info.latest_version = text_of(data, "latest_version").trimmed();
    info.minimum_supported_version = text_of(data, "minimum_supported_version").trimmed();
    if (info.latest_version.isEmpty() || info.minimum_supported_version.isEmpty()) {
        throw Error(QStringLiteral("The update manifest is missing version information."));
    }
    // Each URL check throws when it refuses, so a returned UpdateInfo holds only addresses the
    // check returned.
    info.installer_url = checked_url(data, "installer_url", QStringLiteral("installer"), trusted_hosts);
    info.release_notes_url =
        checked_url(data, "release_notes_url", QStringLiteral("release notes"), trusted_hosts);

    const Json* digest = member(data, "installer_sha256");
    if (digest != nullptr && !digest->is_null()) {
        // The digest is trimmed and lower-cased before the hex check, so upper-case digits are
        // accepted. A number or other non-string still throws, and an empty or all-blank string is
        // kept as an empty digest.
        info.installer_sha256 = text_of(data, "installer_sha256").trimmed().toLower();
        if (!digest->is_string() ||
            (!info.installer_sha256.isEmpty() && !is_lower_hex_digest(info.installer_sha256))) {
            throw Error(QStringLiteral("The installer SHA-256 value is invalid."));
        }
    }
    // When absent, the flag keeps its false default; null, "true" or 1 are refused.
    if (const Json* critical = member(data, "critical")) {
        if (!critical->is_boolean()) {
            throw Error(QStringLiteral("The update critical flag is invalid."));
        }
        info.critical = critical->get<bool>();
    }
    // The two flags are independent, both read from the sign of compare_versions: one says whether
    // latest is above running, the other whether running is below the minimum.
    info.update_available = compare_versions(info.latest_version, running_version) > 0;
    info.minimum_update_required = compare_versions(running_version, info.minimum_supported_version) < 0;
    return info;
}

} // namespace qb
