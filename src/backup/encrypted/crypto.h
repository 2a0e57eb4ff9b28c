#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qb::crypto {

// Key material (passwords, derived keys, class keys). Move-only, and wiped from memory when it goes away,
// so no key outlives the reader that needed it.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const void* data, std::size_t size);
    static SecretBytes from(const QByteArray& bytes) { return SecretBytes(bytes.constData(), bytes.size()); }
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    // A second copy, for the rare case where two owners need the same key.
    SecretBytes clone() const { return SecretBytes(bytes_.data(), bytes_.size()); }
    void wipe();

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const QByteArray& other) const;

private:
    std::vector<unsigned char> bytes_;
};

// Overwrites the bytes of an array that holds a secret (the array must not be shared).
void wipe(QByteArray& bytes);

// The UTF-8 form of a password as key material; the temporary copies are wiped.
SecretBytes password_bytes(const QString& password);

enum class Digest { Sha1, Sha256 };

// PBKDF2-HMAC with the given digest; throws qb::Error when OpenSSL refuses (zero iterations, no memory).
SecretBytes pbkdf2(Digest digest, const SecretBytes& password, const QByteArray& salt,
                   unsigned int iterations, std::size_t length);

// AES key unwrap (RFC 3394, default IV) with a 128/192/256-bit key encryption key. Absent when the
// wrapped bytes are malformed or fail the integrity check, which is how a wrong key shows itself.
std::optional<SecretBytes> aes_key_unwrap(const SecretBytes& kek, const QByteArray& wrapped);

// AES-256-CBC decryption with an all-zero IV and no padding handling: every call takes whole 16-byte
// blocks and gives back exactly as many plaintext bytes. The caller checks and strips the padding,
// which lets it stream a file while holding back only the final block.
class CbcDecryptor {
public:
    static constexpr std::size_t BLOCK = 16;

    explicit CbcDecryptor(const SecretBytes& key);
    ~CbcDecryptor();
    CbcDecryptor(const CbcDecryptor&) = delete;
    CbcDecryptor& operator=(const CbcDecryptor&) = delete;

    // Decrypts size bytes (a multiple of BLOCK) from in to out (at least size bytes; may equal in).
    void update(const unsigned char* in, std::size_t size, unsigned char* out);

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Length of the PKCS#7 padding at the end of a decrypted final block, or absent when it is not valid
// padding (last byte n in 1..16, the last n bytes all equal to n).
std::optional<std::size_t> pkcs7_padding(const unsigned char* last_block);

} // namespace qb::crypto
