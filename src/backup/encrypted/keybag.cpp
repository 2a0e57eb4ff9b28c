#include "backup/encrypted/keybag.h"

#include "common/error.h"

#include <cstring>

namespace qb {
namespace {

// Real backup keybags are about 1.4 KB; anything near this size is not a keybag.
constexpr qsizetype MAX_KEYBAG_BYTES = 1024 * 1024;
// Apple uses 10,000 (SHA-1 stage) and 10,000,000 (SHA-256 stage). A damaged or hostile bag must not
// be able to occupy the processor for hours with one derivation that cannot be cancelled, so counts
// far above what any device writes are refused. This still leaves twenty times today's cost.
constexpr quint32 MAX_KDF_ITERATIONS = 200'000'000;
constexpr qsizetype WRAPPED_AES_KEY_BYTES = 40;
constexpr quint32 WRAP_DEVICE = 1;
constexpr quint32 WRAP_PASSCODE = 2;

quint32 be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32{u[0]} << 24) | (quint32{u[1]} << 16) | (quint32{u[2]} << 8) | quint32{u[3]};
}

bool is_tag(const char* tag, const char (&name)[5]) {
    return std::memcmp(tag, name, 4) == 0;
}

[[noreturn]] void damaged() {
    throw Error(QStringLiteral("The backup's key bag is damaged, so the backup cannot be unlocked."),
                ErrorKind::InvalidData);
}

} // namespace

std::optional<Keybag> parse_keybag(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > MAX_KEYBAG_BYTES) {
        return std::nullopt;
    }
    Keybag bag;
    KeybagClass* current = nullptr;
    bool have_uuid = false;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    while (pos < size) {
        if (size - pos < 8) {
            return std::nullopt; // a truncated item header
        }
        const char* tag = data + pos;
        const quint32 length = be32(data + pos + 4);
        pos += 8;
        if (length > static_cast<quint64>(size - pos)) {
            return std::nullopt; // the value runs past the end
        }
        const QByteArray value(data + pos, static_cast<qsizetype>(length));
        pos += static_cast<qsizetype>(length);

        const bool integer_tag = is_tag(tag, "VERS") || is_tag(tag, "TYPE") || is_tag(tag, "WRAP") ||
                                 is_tag(tag, "ITER") || is_tag(tag, "DPWT") || is_tag(tag, "DPIC") ||
                                 is_tag(tag, "CLAS") || is_tag(tag, "KTYP");
        if (integer_tag && length != 4) {
            return std::nullopt;
        }
        const quint32 number = integer_tag ? be32(value.constData()) : 0;

        if (is_tag(tag, "UUID")) {
            // The first UUID names the bag itself; every later one opens a class entry.
            if (!have_uuid) {
                bag.uuid = value;
                have_uuid = true;
            } else {
                bag.classes.emplace_back();
                current = &bag.classes.back();
                current->uuid = value;
            }
        } else if (current != nullptr) {
            if (is_tag(tag, "CLAS")) {
                current->protection_class = number & 0xF;
            } else if (is_tag(tag, "WRAP")) {
                current->wrap = number;
            } else if (is_tag(tag, "KTYP")) {
                current->key_type = number;
            } else if (is_tag(tag, "WPKY")) {
                current->wrapped_key = value;
            }
        } else if (is_tag(tag, "VERS")) {
            bag.version = number;
        } else if (is_tag(tag, "TYPE")) {
            bag.type = number;
        } else if (is_tag(tag, "SALT")) {
            bag.salt = value;
        } else if (is_tag(tag, "ITER")) {
            bag.iterations = number;
        } else if (is_tag(tag, "DPSL")) {
            bag.dp_salt = value;
        } else if (is_tag(tag, "DPIC")) {
            bag.dp_iterations = number;
        }
    }
    return bag;
}

crypto::SecretBytes derive_keybag_kek(const Keybag& keybag, const QString& password) {
    if (keybag.salt.isEmpty() || !keybag.iterations || *keybag.iterations == 0 ||
        *keybag.iterations > MAX_KDF_ITERATIONS) {
        damaged();
    }
    const bool two_stage = !keybag.dp_salt.isEmpty() || keybag.dp_iterations.has_value();
    if (two_stage && (keybag.dp_salt.isEmpty() || !keybag.dp_iterations || *keybag.dp_iterations == 0 ||
                      *keybag.dp_iterations > MAX_KDF_ITERATIONS)) {
        damaged();
    }
    crypto::SecretBytes secret = crypto::password_bytes(password);
    if (two_stage) {
        secret = crypto::pbkdf2(crypto::Digest::Sha256, secret, keybag.dp_salt, *keybag.dp_iterations, 32);
    }
    return crypto::pbkdf2(crypto::Digest::Sha1, secret, keybag.salt, *keybag.iterations, 32);
}

ClassKeys unlock_keybag(const Keybag& keybag, const QString& password) {
    const crypto::SecretBytes kek = derive_keybag_kek(keybag, password);
    ClassKeys keys;
    bool tried_any = false;
    for (const KeybagClass& entry : keybag.classes) {
        if (!entry.protection_class || !entry.wrap || (*entry.wrap & WRAP_PASSCODE) == 0 ||
            entry.key_type.value_or(0) != 0 || entry.wrapped_key.size() != WRAPPED_AES_KEY_BYTES) {
            continue; // not a password-wrapped AES class key
        }
        std::optional<crypto::SecretBytes> key = crypto::aes_key_unwrap(kek, entry.wrapped_key);
        if (!key) {
            if (!tried_any) {
                // There is no separate password check: the first unwrap's integrity check is the test.
                throw Error(QStringLiteral("The backup password is incorrect."), ErrorKind::InvalidData);
            }
            // The password was right for an earlier class, so this entry is damaged. Files that need
            // this class fail on their own; the rest of the backup stays readable.
            continue;
        }
        tried_any = true;
        if ((*entry.wrap & WRAP_DEVICE) != 0 || keys.count(*entry.protection_class) != 0) {
            continue;
        }
        keys.emplace(*entry.protection_class, std::move(*key));
    }
    if (!tried_any) {
        damaged();
    }
    return keys;
}

} // namespace qb
