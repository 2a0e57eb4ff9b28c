#pragma once

#include "backup/encrypted/crypto.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace qb {

// One class entry of a backup keybag: the wrapped key of one data-protection class.
struct KeybagClass {
    QByteArray uuid;
    std::optional<quint32> protection_class; // "CLAS"
    std::optional<quint32> wrap;             // "WRAP": 1 device key, 2 password key, 3 both
    std::optional<quint32> key_type;         // "KTYP": 0 AES, 1 Curve25519
    QByteArray wrapped_key;                  // "WPKY"
};

// The "BackupKeyBag" of Manifest.plist, as far as unlocking it needs.
struct Keybag {
    std::optional<quint32> version; // "VERS"
    std::optional<quint32> type;    // "TYPE"
    QByteArray uuid;
    QByteArray salt;                      // "SALT", salt of the SHA-1 stage
    std::optional<quint32> iterations;    // "ITER"
    QByteArray dp_salt;                   // "DPSL", salt of the SHA-256 stage (iOS 10.2 and later)
    std::optional<quint32> dp_iterations; // "DPIC"
    std::vector<KeybagClass> classes;
};

// Parses the keybag's tag-length-value items. Absent when an item is truncated or runs past the end,
// an integer item is not four bytes long, or the bag is implausibly large.
std::optional<Keybag> parse_keybag(const QByteArray& bytes);

// The unwrapped class keys, by protection class. Classes bound to the device's hardware key are left
// out: their keys unwrap but cannot decrypt anything away from the phone.
using ClassKeys = std::map<quint32, crypto::SecretBytes>;

// Derives the key encryption key from the password (PBKDF2-HMAC-SHA256 over DPSL/DPIC when the bag has
// them, then PBKDF2-HMAC-SHA1 over SALT/ITER) and unwraps every password-wrapped class key.
// Throws qb::Error: "The backup password is incorrect." when the first class key does not unwrap, or a
// damaged-keybag sentence when the bag lacks what the derivation needs.
ClassKeys unlock_keybag(const Keybag& keybag, const QString& password);

// The key encryption key alone (exposed for checking the derivation against known answers).
crypto::SecretBytes derive_keybag_kek(const Keybag& keybag, const QString& password);

} // namespace qb
