/*
 * Implements the key handling and AES primitives for reading an encrypted backup, on top of
 * OpenSSL's EVP and PKCS5 calls. SecretBytes keeps key material in a vector that is cleansed on
 * wipe, move-assignment and destruction. password_bytes and pbkdf2 turn a password into a key,
 * aes_key_unwrap opens RFC 3394 wrapped keys with it, and CbcDecryptor streams whole blocks
 * through AES-256-CBC with padding off. pkcs7_padding then lets the caller check the last block
 * itself. Library failures throw qb::Error through crypto_failure, while a failed unwrap returns
 * empty.
 */
#include "backup/encrypted/crypto.h"

#include "common/error.h"

#include <climits>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qb::crypto {
namespace {

// Every hard failure in this file ends here, so callers get one readable sentence instead of an
// OpenSSL error code.
[[noreturn]] void crypto_failure() {
    throw Error(QStringLiteral("The encryption library failed while reading the backup."));
}

// Deleter for the unique_ptr in aes_key_unwrap, so the context is freed on every return and throw.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

// The copy is skipped for size zero, so a null data pointer with zero size is accepted.
SecretBytes::SecretBytes(const void* data, std::size_t size) : bytes_(size) {
    if (size > 0) {
        std::memcpy(bytes_.data(), data, size);
    }
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    // Clearing makes the moved-from object definitely empty, so its destructor has nothing left to
    // cleanse.
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old key is cleansed first, otherwise the move would free it with its bytes still in
        // memory.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::wipe() {
    if (!bytes_.empty()) {
        // OPENSSL_cleanse is used because the compiler may not optimise it away as it can a plain
        // memset; shrink_to_fit then releases the storage.
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    bytes_.clear();
    bytes_.shrink_to_fit();
}

// The size test runs first, so memcmp never reads past either buffer; two empty values compare
// equal.
bool SecretBytes::operator==(const QByteArray& other) const {
    return static_cast<std::size_t>(other.size()) == bytes_.size() &&
           (bytes_.empty() || std::memcmp(bytes_.data(), other.constData(), bytes_.size()) == 0);
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
}

SecretBytes password_bytes(const QString& password) {
    QByteArray utf8 = password.toUtf8();
    SecretBytes secret = SecretBytes::from(utf8);
    // The secret holds its own copy, so the UTF-8 temporary can be overwritten before it is freed.
    wipe(utf8);
    return secret;
}

SecretBytes pbkdf2(Digest digest, const SecretBytes& password, const QByteArray& salt,
                   unsigned int iterations, std::size_t length) {
    // Iterations and password size must fit the int parameters; the output is 1 to 1024 bytes, so
    // zero iterations throws.
    if (iterations == 0 || iterations > static_cast<unsigned int>(INT_MAX) || length == 0 || length > 1024 ||
        password.size() > static_cast<std::size_t>(INT_MAX)) {
        crypto_failure();
    }
    SecretBytes out(length);
    // Any digest other than Sha1 selects SHA-256.
    const EVP_MD* md = digest == Digest::Sha1 ? EVP_sha1() : EVP_sha256();
    // PKCS5_PBKDF2_HMAC wants a non-null password pointer even for an empty password.
    static const unsigned char empty = 0;
    const auto* pass = password.empty() ? reinterpret_cast<const char*>(&empty)
                                        : reinterpret_cast<const char*>(password.data());
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), md,
                          static_cast<int>(length), out.data()) != 1) {
        crypto_failure();
    }
    return out;
}

std::optional<SecretBytes> aes_key_unwrap(const SecretBytes& kek, const QByteArray& wrapped) {
    const EVP_CIPHER* cipher = nullptr;
    // The key size picks the wrap variant, for example 32 bytes for AES-256; any other size gives
    // empty rather than throwing.
    switch (kek.size()) {
    case 16:
        cipher = EVP_aes_128_wrap();
        break;
    case 24:
        cipher = EVP_aes_192_wrap();
        break;
    case 32:
        cipher = EVP_aes_256_wrap();
        break;
    default:
        return std::nullopt;
    }
    // RFC 3394 input: at least two 64-bit blocks plus the integrity block, in whole 64-bit blocks.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0 || wrapped.size() > 4096) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        crypto_failure();
    }
    // EVP refuses to initialise a wrap-mode cipher unless this flag is set.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, kek.data(), nullptr) != 1) {
        crypto_failure();
    }
    // Unwrapping yields 8 bytes fewer than it reads, for example a 32-byte key from a 40-byte
    // input.
    SecretBytes out(static_cast<std::size_t>(wrapped.size()));
    int length = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &length,
                          reinterpret_cast<const unsigned char*>(wrapped.constData()),
                          static_cast<int>(wrapped.size())) != 1 ||
        length != static_cast<int>(wrapped.size()) - 8) {
        return std::nullopt;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &tail) != 1) {
        return std::nullopt;
    }
    // Only the valid bytes are copied into a key of exact size; out is wiped when it goes away.
    SecretBytes key(out.data(), static_cast<std::size_t>(length + tail));
    return key;
}

CbcDecryptor::CbcDecryptor(const SecretBytes& key) {
    if (key.size() != 32) {
        crypto_failure();
    }
    ctx_ = EVP_CIPHER_CTX_new();
    // Chaining state persists in ctx_, so successive update calls continue one CBC stream.
    static const unsigned char zero_iv[BLOCK] = {};
    if (ctx_ == nullptr || EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key.data(), zero_iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
        // The destructor does not run when the constructor throws, so the context is freed here.
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = nullptr;
        crypto_failure();
    }
}

CbcDecryptor::~CbcDecryptor() {
    EVP_CIPHER_CTX_free(ctx_);
}

void CbcDecryptor::update(const unsigned char* in, std::size_t size, unsigned char* out) {
    // The size is rejected before any byte is decrypted.
    if (size % BLOCK != 0) {
        crypto_failure();
    }
    // EVP takes int lengths: feed large buffers in slices.
    constexpr std::size_t SLICE = std::size_t{1} << 30;
    while (size > 0) {
        const std::size_t part = size < SLICE ? size : SLICE;
        int written = 0;
        // With padding off, every full block in gives a full block out, so any shortfall is a
        // failure.
        if (EVP_DecryptUpdate(ctx_, out, &written, in, static_cast<int>(part)) != 1 ||
            written != static_cast<int>(part)) {
            crypto_failure();
        }
        in += part;
        out += part;
        size -= part;
    }
}

std::optional<std::size_t> pkcs7_padding(const unsigned char* last_block) {
    // Example: a last byte of 3 with the last three bytes all 3 gives 3; a last byte of 0 or 17
    // gives empty.
    const unsigned char n = last_block[CbcDecryptor::BLOCK - 1];
    if (n == 0 || n > CbcDecryptor::BLOCK) {
        return std::nullopt;
    }
    for (std::size_t i = CbcDecryptor::BLOCK - n; i < CbcDecryptor::BLOCK; ++i) {
        if (last_block[i] != n) {
            return std::nullopt;
        }
    }
    return n;
}

} // namespace qb::crypto
