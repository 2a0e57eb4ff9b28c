/*
 * Turns one stored file of an encrypted backup into plaintext. unwrap_file_key picks the class key
 * named by the record's 4-byte prefix, then the protection class as a second try, and opens the
 * file key with aes_key_unwrap. decrypt_stored_file streams the ciphertext through a CbcDecryptor
 * into an AtomicFile in 1 MiB chunks and checks the length and padding against the recorded size.
 * discard_extracted_file removes what a failed extraction left behind. Data faults throw qb::Error
 * of kind InvalidData, while read errors are thrown without a kind.
 */
#include "backup/encrypted/file_decryption.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <openssl/crypto.h>
#include <vector>

namespace qb {
namespace {

// A multiple of the 16-byte block, so each chunk except the last decrypts whole and the final
// block always falls in the last chunk.
constexpr qint64 CHUNK = 1024 * 1024;

// Example: bytes 03 00 00 00 give class 3. The caller has already checked that the record holds at
// least four bytes.
quint32 le32(const QByteArray& bytes) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    return quint32{u[0]} | (quint32{u[1]} << 8) | (quint32{u[2]} << 16) | (quint32{u[3]} << 24);
}

[[noreturn]] void fail(const QString& message) {
    throw Error(message, ErrorKind::InvalidData);
}

// QFile::read may return fewer bytes than asked. Because the size is known, 0 or -1 means a short
// or broken file.
void read_exactly(QFile& file, char* out, qint64 size) {
    while (size > 0) {
        const qint64 got = file.read(out, size);
        if (got <= 0) {
            throw Error(QStringLiteral("Could not read %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        }
        out += got;
        size -= got;
    }
}

[[noreturn]] void size_mismatch(const QString& display) {
    fail(QStringLiteral("The stored file for %1 does not match its recorded size; the backup may be damaged.")
             .arg(display));
}

} // namespace

crypto::SecretBytes unwrap_file_key(const ClassKeys& keys, const QByteArray& record,
                                    std::optional<qint64> protection_class, const QString& display) {
    // The 44 bytes are a 4-byte class and 40 wrapped bytes, which unwrap to a 32-byte key.
    if (record.size() != WRAPPED_KEY_RECORD_BYTES) {
        fail(QStringLiteral("The encryption key of %1 is damaged.").arg(display));
    }
    // The key's own class prefix is what it was wrapped under; the record's protection class normally
    // agrees and is the fallback when it does not.
    std::vector<quint32> classes{le32(record)};
    // A negative protection class, or one equal to the prefix, adds nothing, so each class is
    // tried at most once.
    if (protection_class && *protection_class >= 0 && *protection_class != classes.front()) {
        classes.push_back(static_cast<quint32>(*protection_class));
    }
    // This separates a class missing from the key bag from a key that failed to unwrap, and each
    // gets its own message.
    bool had_class_key = false;
    for (const quint32 cls : classes) {
        const auto class_key = keys.find(cls);
        if (class_key == keys.end()) {
            continue;
        }
        had_class_key = true;
        auto key = crypto::aes_key_unwrap(class_key->second, record.mid(4));
        // CbcDecryptor needs a 32-byte key, so any other size moves on to the next class.
        if (key && key->size() == 32) {
            return std::move(*key);
        }
    }
    if (!had_class_key) {
        fail(QStringLiteral(
                 "The key of %1 belongs to a protection class that this backup's key bag cannot unlock.")
                 .arg(display));
    }
    fail(QStringLiteral("The encryption key of %1 could not be unlocked; the backup may be damaged.")
             .arg(display));
}

void decrypt_stored_file(const QString& stored_file, const crypto::SecretBytes& key,
                         std::optional<qint64> expected_size, const QString& display, AtomicFile& out) {
    constexpr auto BLOCK = static_cast<qint64>(crypto::CbcDecryptor::BLOCK);
    QFile in(stored_file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read %1: %2")
                        .arg(QDir::toNativeSeparators(stored_file), in.errorString()));
    }
    const qint64 length = in.size();
    // Padding is always added, a whole block when the content is a multiple of 16 bytes long.
    if (length % BLOCK != 0) {
        fail(QStringLiteral("The stored file for %1 is damaged: its length is not a multiple of 16 bytes.")
                 .arg(display));
    }
    // Example: expected 100 gives (6 + 1) * 16 = 112; expected 32 gives 48, a whole block of
    // padding.
    if (expected_size && length != (*expected_size / BLOCK + 1) * BLOCK) {
        size_mismatch(display);
    }
    // A zero length passes the modulus test but holds no padding block. It can only get here
    // without expected_size.
    if (length == 0) {
        fail(QStringLiteral("The stored file for %1 could not be decrypted; the backup may be damaged.")
                 .arg(display));
    }
    crypto::CbcDecryptor decryptor(key);
    // The buffer is sized to the file, so small files do not allocate a full chunk; length is
    // positive here.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(CHUNK, length)));
    for (qint64 done = 0; done < length;) {
        check_cancelled();
        const qint64 part = std::min(CHUNK, length - done);
        read_exactly(in, reinterpret_cast<char*>(buffer.data()), part);
        // Decrypts in place, which update allows.
        decryptor.update(buffer.data(), static_cast<std::size_t>(part), buffer.data());
        done += part;
        if (done < length) {
            out.write(reinterpret_cast<const char*>(buffer.data()), part);
            continue;
        }
        // The final block carries the padding, which must say exactly how far the file falls short of it.
        const auto padding = crypto::pkcs7_padding(buffer.data() + part - BLOCK);
        // Example: length 112 with padding 12 gives 100 and matches expected 100; padding 4 gives
        // 108, a mismatch.
        const bool bad_size =
            padding && expected_size && length - static_cast<qint64>(*padding) != *expected_size;
        if (!padding || bad_size) {
            // The plaintext is cleansed before the throw, so it does not stay in freed memory.
            OPENSSL_cleanse(buffer.data(), buffer.size());
            if (bad_size) {
                size_mismatch(display);
            }
            fail(QStringLiteral("The stored file for %1 could not be decrypted; the backup may be damaged.")
                     .arg(display));
        }
        // Only the content before the padding is written.
        out.write(reinterpret_cast<const char*>(buffer.data()), part - static_cast<qint64>(*padding));
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
}

void discard_extracted_file(const QString& output_path) {
    const QFileInfo stale(output_path);
    // Only a file or a link is removed; a directory at that path is left in place.
    if (stale.isFile() || stale.isSymLink()) {
        QFile::remove(output_path);
    }
}

} // namespace qb
