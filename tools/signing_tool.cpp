/*
 * The shared core behind the signing tools: run_signing_tool strips the options from the process
 * arguments and dispatches to genkey, sign or verify. The caller's SignedManifestKind supplies the
 * names, size limits and the application's own checks. Every refusal is thrown as Failure and
 * caught once at the top, which prints it and returns 2. sign checks the manifest before asking
 * for a passphrase, while verify checks the signature first and the manifest after. Each
 * passphrase is cleansed with wipe as soon as OpenSSL has used it.
 */
#include "tools/signing_tool.h"

#include "common/error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ui.h>

namespace qb::tools {
namespace {

// The application's own checks, so that nothing it would refuse is signed or published.
void check_manifest(const SignedManifestKind& kind, const QByteArray& manifest) {
    // A qb::Error is turned into a Failure so the single catch in run_signing_tool prints it; a
    // Failure thrown by kind.check_manifest passes through unchanged.
    try {
        kind.check_manifest(manifest);
    } catch (const qb::Error& error) {
        throw Failure{"The application would reject this manifest: " + error.message().toStdString()};
    }
}

std::string prompt(const SignedManifestKind& kind) {
    return "Passphrase for the " + kind.key_description + ": ";
}

// Deleters for std::unique_ptr, so OpenSSL objects are freed on every throw path as well as on
// success.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes only the earliest queued OpenSSL error and clears the rest, so a later failure does not
// report a stale reason; a code of 0 means nothing was queued.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown OpenSSL error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Overwrites a secret in memory before it is released.
void wipe(std::string& secret) {
    // Cleansing before clear matters because clear only resets the length and leaves the bytes in
    // the buffer.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// With confirm set on the terminal path, EVP_read_pw_string asks twice and fails when the two
// entries differ; the standard input path reads one line only.
std::string read_passphrase(const std::string& prompt, bool from_stdin, bool confirm) {
    std::string passphrase;
    if (from_stdin) {
        if (!std::getline(std::cin, passphrase)) {
            throw Failure{"No passphrase on standard input."};
        }
        // Drops the carriage return of a line ending in CRLF, which would otherwise become part of
        // the passphrase.
        if (!passphrase.empty() && passphrase.back() == '\r') {
            passphrase.pop_back();
        }
    } else {
        char buffer[1024] = {};
        if (EVP_read_pw_string(buffer, sizeof buffer, prompt.c_str(), confirm ? 1 : 0) != 0) {
            OPENSSL_cleanse(buffer, sizeof buffer);
            throw Failure{"No passphrase was entered."};
        }
        passphrase = buffer;
        OPENSSL_cleanse(buffer, sizeof buffer);
    }
    // The minimum applies to both sources and counts bytes, so a multi-byte UTF-8 character counts
    // more than once.
    if (passphrase.size() < 12) {
        wipe(passphrase);
        throw Failure{"The passphrase must have at least 12 characters."};
    }
    return passphrase;
}

QByteArray read_whole(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Failure{"Cannot read " + path.toStdString() + ": " + file.errorString().toStdString()};
    }
    // Reading one byte past the limit tells an oversized file apart without reading all of it:
    // with a limit of 65536 at most 65537 bytes are read, and exactly 65536 passes.
    const QByteArray data = file.read(limit + 1);
    if (data.size() > limit) {
        throw Failure{path.toStdString() + " is too large."};
    }
    return data;
}

// Creates a new file (never replaces one) that only its owner can read.
void write_new(const QString& path, const QByteArray& data, bool secret) {
    QFile file(path);
    // NewOnly makes open fail when the path exists, so an existing key or signature file is never
    // replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw Failure{"Cannot create " + path.toStdString() +
                      " (it must not exist yet): " + file.errorString().toStdString()};
    }
    if (secret) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (file.write(data) != data.size() || !file.flush()) {
        throw Failure{"Cannot write " + path.toStdString() + ": " + file.errorString().toStdString()};
    }
}

// BIO_get_mem_data yields a pointer into the BIO's own buffer; the QByteArray copies it, so the
// result outlives the BIO.
QByteArray bio_contents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

int genkey(const SignedManifestKind& kind, const QString& private_path, const QString& public_path, int bits,
           bool passphrase_stdin) {
    // The same bounds are enforced whether the size came from --bits or from the default of 3072.
    if (bits < 2048 || bits > 8192) {
        throw Failure{"The key size must be between 2048 and 8192 bits."};
    }
    // Checked before the passphrase is asked for, so no passphrase is typed for a run that cannot
    // finish; write_new still refuses on its own.
    if (QFileInfo::exists(private_path) || QFileInfo::exists(public_path)) {
        throw Failure{"Refusing to overwrite an existing key file."};
    }
    std::string passphrase = read_passphrase(prompt(kind), passphrase_stdin, true);
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key) {
        wipe(passphrase);
        throw Failure{"Key generation failed: " + openssl_reason()};
    }
    std::unique_ptr<BIO, BioFree> private_pem(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> public_pem(BIO_new(BIO_s_mem()));
    // Short-circuit evaluation stops at the first failing step, leaving its reason queued for
    // openssl_reason.
    const bool ok =
        private_pem && public_pem &&
        PEM_write_bio_PKCS8PrivateKey(private_pem.get(), key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                      static_cast<int>(passphrase.size()), nullptr, nullptr) == 1 &&
        PEM_write_bio_PUBKEY(public_pem.get(), key.get()) == 1;
    // Wiped before ok is tested, so the passphrase is cleared on success and failure alike.
    wipe(passphrase);
    if (!ok) {
        throw Failure{"Writing the keys failed: " + openssl_reason()};
    }
    // The private key is written first; if writing the public key then fails, the private file
    // remains and a rerun with the same paths is refused.
    write_new(private_path, bio_contents(private_pem.get()), true);
    write_new(public_path, bio_contents(public_pem.get()), false);
    std::cerr << "Wrote a " << bits << "-bit key pair. Keep " << private_path.toStdString()
              << " offline; only the public key belongs in the repository.\n";
    return 0;
}

KeyPtr load_private_key(const SignedManifestKind& kind, const QString& path, bool passphrase_stdin) {
    const QByteArray pem = read_whole(path, 65536);
    std::string passphrase = read_passphrase(prompt(kind), passphrase_stdin, false);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    // With no callback, OpenSSL uses the last argument as the passphrase itself.
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, passphrase.data()) : nullptr);
    wipe(passphrase);
    // Only RSA keys are accepted, since the signing below sets RSA padding.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw Failure{"Cannot load the RSA private key (wrong passphrase?): " + openssl_reason()};
    }
    return key;
}

// A 3072-bit key gives a 384-byte signature, 512 Base64 characters, hence 8 lines of 64, each
// ending in a newline; empty input gives empty output.
QByteArray wrap64(const QByteArray& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += 64) {
        out += text.mid(i, 64) + '\n';
    }
    return out;
}

int sign(const SignedManifestKind& kind, const QString& key_path, const QString& manifest_path,
         const QString& out_path, bool passphrase_stdin) {
    const QByteArray manifest = read_whole(manifest_path, kind.max_manifest_bytes);
    // The manifest is checked before the key is loaded, so a bad manifest fails without prompting
    // for a passphrase.
    check_manifest(kind, manifest);
    const KeyPtr key = load_private_key(kind, key_path, passphrase_stdin);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkey_ctx = nullptr;
    size_t length = 0;
    QByteArray signature;
    // First call with a null buffer only reports the maximum signature length; the second call
    // below signs into a buffer of that size.
    bool ok = ctx && EVP_DigestSignInit(ctx.get(), &pkey_ctx, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestSign(ctx.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char*>(manifest.constData()),
                             static_cast<size_t>(manifest.size())) == 1;
    if (ok) {
        signature.resize(static_cast<qsizetype>(length));
        ok = EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(manifest.constData()),
                            static_cast<size_t>(manifest.size())) == 1;
        // Shrinks the buffer to the length actually written by the second call.
        signature.resize(static_cast<qsizetype>(length));
    }
    if (!ok) {
        throw Failure{"Signing failed: " + openssl_reason()};
    }
    const QByteArray text = wrap64(signature.toBase64());
    if (out_path.isEmpty()) {
        // The signature goes to standard output by itself, so it can be redirected; messages go to
        // standard error.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    } else {
        write_new(out_path, text, false);
    }
    return 0;
}

int verify(const SignedManifestKind& kind, const QString& public_path, const QString& manifest_path,
           const QString& signature_path) {
    const QByteArray manifest = read_whole(manifest_path, kind.max_manifest_bytes);
    const QByteArray signature = read_whole(signature_path, kind.max_signature_bytes);
    try {
        kind.verify_signature(manifest, signature, public_path);
    } catch (const qb::Error& error) {
        std::string text = error.message().toStdString();
        // Details, when present, are appended in parentheses to the application's message.
        if (!error.details().isEmpty()) {
            text += " (" + error.details().toStdString() + ")";
        }
        throw Failure{text};
    }
    // The manifest is checked only after its signature has been verified.
    check_manifest(kind, manifest);
    std::cout << "Signature and manifest are valid.\n";
    return 0;
}

// usage always throws, so a usage error ends with exit code 2 through the catch below.
[[noreturn]] void usage(const SignedManifestKind& kind) {
    const std::string& t = kind.tool;
    throw Failure{"Usage:\n  " + t +
                  " genkey PRIVATE_KEY.pem PUBLIC_KEY.pem [--bits N] [--passphrase-stdin]\n  " + t +
                  " sign PRIVATE_KEY.pem MANIFEST.json [--out SIGNATURE] [--passphrase-stdin]\n  " + t +
                  " verify PUBLIC_KEY.pem MANIFEST.json SIGNATURE\nPublish the two files unchanged as " +
                  kind.publish_as + "."};
}

} // namespace

int run_signing_tool(const SignedManifestKind& kind) {
    // mid(1) drops the program name.
    QStringList args = QCoreApplication::arguments().mid(1);
    try {
        // removeAll removes every occurrence, wherever it appears among the arguments.
        const bool passphrase_stdin = args.removeAll(QStringLiteral("--passphrase-stdin")) > 0;
        // Removes the first occurrence of the option together with its value; an option given last
        // with no value is a usage error, and a repeated one leaves extra arguments so the counts
        // below fail.
        const auto take_option = [&](const QString& name) {
            const qsizetype at = args.indexOf(name);
            if (at < 0) {
                return QString();
            }
            if (at + 1 >= args.size()) {
                usage(kind);
            }
            const QString value = args.at(at + 1);
            args.remove(at, 2);
            return value;
        };
        const QString bits = take_option(QStringLiteral("--bits"));
        const QString out = take_option(QStringLiteral("--out"));
        // value(0) gives an empty string when nothing is left, which matches no command and falls
        // through to usage.
        const QString command = args.value(0);
        if (command == QLatin1String("genkey") && args.size() == 3) {
            bool ok = true;
            // A non-numeric --bits sets ok to false; numbers out of range are refused later by
            // genkey.
            const int bit_count = bits.isEmpty() ? 3072 : bits.toInt(&ok);
            if (!ok) {
                usage(kind);
            }
            return genkey(kind, args.at(1), args.at(2), bit_count, passphrase_stdin);
        }
        if (command == QLatin1String("sign") && args.size() == 3) {
            return sign(kind, args.at(1), args.at(2), out, passphrase_stdin);
        }
        if (command == QLatin1String("verify") && args.size() == 4) {
            return verify(kind, args.at(1), args.at(2), args.at(3));
        }
        usage(kind);
    } catch (const Failure& failure) {
        std::cerr << failure.message << "\n";
        return 2;
    }
}

} // namespace qb::tools
