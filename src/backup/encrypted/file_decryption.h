#pragma once

#include "backup/encrypted/keybag.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Decrypting one stored file of an encrypted backup, the same in every backup format since iOS 4: a
// per-file key wrapped under a class key, and AES-256-CBC with a zero IV and PKCS#7 padding.
namespace qb {

class AtomicFile;

// A wrapped-key record: a 4-byte little-endian protection class and the RFC 3394 wrapped file key.
inline constexpr qsizetype WRAPPED_KEY_RECORD_BYTES = 44;

// Unwraps a file key with the class key its record names, falling back to protection_class when that
// differs. display names the file in the sentence of a qb::Error (invalid data) when neither unwraps.
crypto::SecretBytes unwrap_file_key(const ClassKeys& keys, const QByteArray& record,
                                    std::optional<qint64> protection_class, const QString& display);

// Decrypts a stored file into out, checking the padding. With expected_size the plaintext must have
// exactly that length (the file records of iOS 10 and later are exact); without it the padding alone
// says where the content ends (the older index records sizes that can be smaller than the content).
// Throws qb::Error with one sentence naming display.
void decrypt_stored_file(const QString& stored_file, const crypto::SecretBytes& key,
                         std::optional<qint64> expected_size, const QString& display, AtomicFile& out);

// Removes what a failed extraction may have left at output_path: a file from an earlier run under that
// name would otherwise pass for the result.
void discard_extracted_file(const QString& output_path);

} // namespace qb
