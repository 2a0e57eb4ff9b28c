/*
 * Strips white space, decodes Base64 strictly, and checks RSA signatures through OpenSSL. load
 * reads a PEM file of limited size into an EVP_PKEY held by a shared_ptr, so every copy of an
 * RsaPublicKey shares one key. verifies then checks a PKCS#1 v1.5 signature over SHA-256 against
 * that key. Both OpenSSL paths clear the OpenSSL error queue when they fail, so no stale error is
 * left for later OpenSSL calls.
 */
#include "common/rsa_signature.h"

#include "common/error.h"

#include <QDir>
#include <QFile>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace qb {
namespace {

// A PEM public key is a few hundred bytes; anything far larger is not a key file.
constexpr qint64 PUBLIC_KEY_MAX_BYTES = 65536;

// Maps one character of the standard Base64 alphabet to its 6-bit value: A-Z give 0-25, a-z give
// 26-51, 0-9 give 52-61. Anything else gives -1, including '=' and the URL-safe '-' and '_'.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// These deleters let unique_ptr free the BIO and the digest context on every exit, including
// thrown exceptions.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

QByteArray remove_ascii_whitespace(const QByteArray& text) {
    QByteArray compact;
    compact.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            compact.append(c);
        }
    }
    return compact;
}

std::optional<QByteArray> decode_base64_strict(const QByteArray& text) {
    // Padded Base64 always comes in groups of 4 characters. An empty input passes this check and
    // decodes to an empty array.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // At most two trailing '=' count as padding. A third '=', or any '=' earlier in the text,
    // reaches base64_value and is rejected.
    qsizetype padding = 0;
    if (text.endsWith("==")) {
        padding = 2;
    } else if (text.endsWith('=')) {
        padding = 1;
    }
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    quint32 buffer = 0;
    int bits = 0;
    const qsizetype data_end = text.size() - padding;
    for (qsizetype i = 0; i < data_end; ++i) {
        const int value = base64_value(text.at(i));
        if (value < 0) {
            return std::nullopt;
        }
        // Each character adds 6 bits, and a byte is emitted once 8 bits are pending. For example,
        // "TWE=" emits a byte after 'W' (12 bits) and another after 'E' (10 bits), leaving 2 bits
        // for the check below. At most 13 low bits are ever read, so high bits shifted out of the
        // 32-bit buffer do not matter.
        buffer = (buffer << 6) | static_cast<quint32>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((buffer >> bits) & 0xffU));
        }
    }
    // The bits left over must be zero, or the text is not the canonical encoding of any bytes.
    if (bits > 0 && (buffer & ((1U << bits) - 1U)) != 0) {
        return std::nullopt;
    }
    return out;
}

RsaPublicKey RsaPublicKey::load(const QString& path, const QString& what) {
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read the %1 %2: %3").arg(what, shown, file.errorString()));
    }
    // Reading one byte past the cap detects an oversized file without reading all of it. A read
    // error is reported as unreadable, and an oversized file as not a valid key.
    const QByteArray pem = file.read(PUBLIC_KEY_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        throw Error(QStringLiteral("Could not read the %1 %2: %3").arg(what, shown, file.errorString()));
    }
    const QString invalid = QStringLiteral("The %1 %2 is not a valid RSA public key.").arg(what, shown);
    if (pem.size() > PUBLIC_KEY_MAX_BYTES) {
        throw Error(invalid);
    }
    // The memory BIO reads directly from pem's buffer, which outlives it here. The size cap keeps
    // the length within int range.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // A key of any algorithm other than RSA is also treated as invalid. It is freed and the
    // OpenSSL error queue is cleared before the throw.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        throw Error(invalid);
    }
    RsaPublicKey result;
    // EVP_PKEY_free becomes the shared deleter, so the key is freed only when the last
    // RsaPublicKey copy is gone.
    result.key_.reset(key, EVP_PKEY_free);
    return result;
}

// Each step in the chain runs only if the one before it succeeded. A default-constructed key (null
// key_) or any OpenSSL failure gives false rather than throwing. pkey_ctx is filled in by
// EVP_DigestVerifyInit and belongs to ctx, which is why the padding is set on it between init and
// verify.
bool RsaPublicKey::verifies(const QByteArray& signature, const QByteArray& data) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkey_ctx = nullptr; // owned by ctx
    const bool verified =
        key_ && ctx && EVP_DigestVerifyInit(ctx.get(), &pkey_ctx, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<size_t>(data.size())) == 1;
    // The queue is cleared whether or not the signature matched, so a rejected signature leaves no
    // error behind on this thread.
    ERR_clear_error();
    return verified;
}

} // namespace qb
