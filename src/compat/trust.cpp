#include "compat/trust.h"

#include "common/error.h"
#include "compat/rules_config.h"

#include <QDir>
#include <QFile>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <optional>

namespace qb {
namespace {

// A PEM public key is a few hundred bytes; anything far larger is not a key file.
constexpr qint64 PUBLIC_KEY_MAX_BYTES = 65536;

struct UrlParts {
    QString scheme;
    QString netloc;
    bool has_netloc = false;
    QString userinfo;
    bool has_userinfo = false;
    QString host;
    QString port;
    bool has_port = false;
    QString path;
    QString query;
    QString fragment;
};

bool is_scheme_char(QChar c, bool first) {
    const ushort u = c.unicode();
    const bool alpha = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first) {
        return alpha;
    }
    return alpha || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

// Splits an address the way the usual URL parsers do (scheme, authority, path, query, fragment).
// Control characters and blanks are refused outright: other parsers drop or keep them differently, so
// the address we check could differ from the one that is fetched.
std::optional<UrlParts> split_url(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            return std::nullopt;
        }
    }
    UrlParts parts;
    QString rest = text;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = true;
        for (qsizetype i = 0; i < colon && ok; ++i) {
            ok = is_scheme_char(rest.at(i), i == 0);
        }
        if (ok) {
            parts.scheme = rest.left(colon).toLower();
            rest = rest.mid(colon + 1);
        }
    }
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        parts.netloc = slash >= 0 ? rest.left(slash) : rest;
        parts.has_netloc = true;
        rest = slash >= 0 ? rest.mid(slash) : QString();
    }
    parts.path = rest;

    QString host_port = parts.netloc;
    const qsizetype at = host_port.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        parts.userinfo = host_port.left(at);
        parts.has_userinfo = true;
        host_port = host_port.mid(at + 1);
    }
    if (host_port.startsWith(QLatin1Char('['))) {
        const qsizetype close = host_port.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        parts.host = host_port.mid(1, close - 1);
        const QString after = host_port.mid(close + 1);
        if (after.startsWith(QLatin1Char(':'))) {
            parts.port = after.mid(1);
            parts.has_port = !parts.port.isEmpty();
        } else if (!after.isEmpty()) {
            return std::nullopt;
        }
    } else {
        if (host_port.contains(QLatin1Char('[')) || host_port.contains(QLatin1Char(']'))) {
            return std::nullopt;
        }
        const qsizetype port_colon = host_port.lastIndexOf(QLatin1Char(':'));
        if (port_colon >= 0) {
            parts.port = host_port.mid(port_colon + 1);
            parts.has_port = !parts.port.isEmpty();
            host_port.truncate(port_colon);
        }
        parts.host = host_port;
    }
    parts.host = parts.host.toLower();
    return parts;
}

std::optional<int> parse_port(const QString& text) {
    if (text.isEmpty() || text.size() > 8) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= 65535 ? std::optional<int>(value) : std::nullopt;
}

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

// Standard alphabet, "=" padding only at the end and only as much as the length needs.
std::optional<QByteArray> decode_base64_strict(const QByteArray& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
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

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> load_public_key(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read the iOS rules public key %1: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const QByteArray pem = file.read(PUBLIC_KEY_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        throw Error(QStringLiteral("Could not read the iOS rules public key %1: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const QString invalid = QStringLiteral("The iOS rules public key %1 is not a valid RSA public key.")
                                .arg(QDir::toNativeSeparators(path));
    if (pem.size() > PUBLIC_KEY_MAX_BYTES) {
        throw Error(invalid);
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                                : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        ERR_clear_error();
        throw Error(invalid);
    }
    return key;
}

} // namespace

QString _validate_https_url(const QString& url, const QStringList& allowed_hosts, const QString& label) {
    const std::optional<UrlParts> parts = split_url(url.trimmed());
    if (!parts) {
        throw Error(QStringLiteral("Invalid %1 URL.").arg(label));
    }
    std::optional<int> port;
    if (parts->has_port) {
        port = parse_port(parts->port);
        if (!port) {
            throw Error(QStringLiteral("Invalid %1 URL port.").arg(label));
        }
    }
    if (parts->scheme != QLatin1String("https")) {
        throw Error(QStringLiteral("%1 URL must use HTTPS.").arg(label));
    }
    bool trusted = false;
    for (const QString& host : allowed_hosts) {
        trusted = trusted || (!parts->host.isEmpty() && host.compare(parts->host, Qt::CaseInsensitive) == 0);
    }
    if (!trusted) {
        throw Error(QStringLiteral("%1 URL host is not trusted.").arg(label));
    }
    if (port && *port != 443) {
        throw Error(QStringLiteral("%1 URL must use the standard HTTPS port.").arg(label));
    }
    // Any "@" counts: even an empty user name changes how some clients read the address.
    if (parts->has_userinfo) {
        throw Error(QStringLiteral("%1 URL must not contain credentials.").arg(label));
    }
    if (!parts->fragment.isEmpty()) {
        throw Error(QStringLiteral("%1 URL must not contain a fragment.").arg(label));
    }
    QString result = QStringLiteral("https://") + parts->host;
    if (port) {
        result += QLatin1Char(':') + QString::number(*port);
    }
    result += parts->path;
    if (!parts->query.isEmpty()) {
        result += QLatin1Char('?') + parts->query;
    }
    return result;
}

QByteArray _decode_signature(const QByteArray& signature_file) {
    if (signature_file.isEmpty() || signature_file.size() > RULES_SIGNATURE_MAX_BYTES) {
        throw Error(QStringLiteral("The iOS rules signature has an invalid size."));
    }
    QByteArray compact;
    compact.reserve(signature_file.size());
    for (const char c : signature_file) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            compact.append(c);
        }
    }
    const std::optional<QByteArray> raw = decode_base64_strict(compact);
    if (!raw) {
        throw Error(QStringLiteral("The iOS rules signature is not valid Base64."));
    }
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
    const auto key =
        load_public_key(public_key_path.isEmpty() ? rules_config().public_key_path : public_key_path);
    const QByteArray signature = _decode_signature(signature_file);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkey_ctx = nullptr; // owned by ctx
    const bool verified =
        ctx && EVP_DigestVerifyInit(ctx.get(), &pkey_ctx, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(manifest.constData()),
                         static_cast<size_t>(manifest.size())) == 1;
    if (!verified) {
        ERR_clear_error();
        throw Error(QStringLiteral("The iOS rules signature could not be verified."));
    }
}

} // namespace qb
