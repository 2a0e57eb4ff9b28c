/*
 * Makes throwaway key material for tests with OpenSSL: RSA key pairs as PEM, SHA-256 PKCS#1 v1.5
 * signatures with a base64 text form, and a TLS identity of a self-signed CA plus a server
 * certificate it signs. Keys and certificates are written to memory BIOs and copied out, and
 * unique_ptr with the Free deleter releases each OpenSSL object. Failures are reported through
 * GoogleTest and give empty results rather than aborting.
 */
#include "support/test_crypto.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qb::test {
namespace {

// One deleter overloaded by pointer type serves every unique_ptr alias below.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

// Copies the BIO's memory into a QByteArray that owns its bytes, so the BIO can be freed
// afterwards.
QByteArray drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray private_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // A null cipher writes the key unencrypted, so it reads back without a passphrase.
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    return drain(bio.get());
}

QByteArray cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PEM_write_bio_X509(bio.get(), cert), 1);
    return drain(bio.get());
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are set in the context so values such as "hash" and "keyid" can be
    // computed from the certificates' keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // On failure ASSERT_NE returns from this void helper, and no extension is added.
    ASSERT_NE(extension, nullptr) << value;
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr new_cert(EVP_PKEY* key, long serial, const char* common_name) {
    CertPtr cert(X509_new());
    // Version value 2 means X.509 v3, which the extensions added later need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago to two days ahead, which allows for small clock skew.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

} // namespace

RsaKeyPair make_rsa_key_pair(int bits) {
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    EXPECT_TRUE(key) << "RSA key generation failed";
    if (!key) {
        return {};
    }
    BioPtr pub(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PEM_write_bio_PUBKEY(pub.get(), key.get()), 1);
    return {private_pem(key.get()), drain(pub.get())};
}

QByteArray sign_sha256(const QByteArray& private_key_pem, const QByteArray& data) {
    BioPtr bio(BIO_new_mem_buf(private_key_pem.constData(), static_cast<int>(private_key_pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(key);
    std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkey_ctx = nullptr;
    size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<size_t>(data.size());
    // The first EVP_DigestSign call, with a null buffer, only reports the maximum length; the
    // second fills the buffer and sets the real length, which the resize applies.
    if (!key || EVP_DigestSignInit(ctx.get(), &pkey_ctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, bytes, size) != 1) {
        ADD_FAILURE() << "signing failed";
        return {};
    }
    QByteArray signature(static_cast<qsizetype>(length), '\0');
    EXPECT_EQ(
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes, size),
        1);
    signature.resize(static_cast<qsizetype>(length));
    return signature;
}

TlsIdentity make_tls_identity(const QStringList& dns_names) {
    // Elliptic-curve keys: made in microseconds, unlike RSA, and accepted at every security level.
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        ADD_FAILURE() << "EC key generation failed";
        return {};
    }
    CertPtr ca = new_cert(ca_key.get(), 1, "Quillbrook Test CA");
    // The CA is self-signed: its issuer is its own subject and it is signed with its own key.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    EXPECT_GT(X509_sign(ca.get(), ca_key.get(), EVP_sha256()), 0);

    // The common name is the first DNS name, or localhost for an empty list.
    const QByteArray first = dns_names.value(0, QStringLiteral("localhost")).toUtf8();
    CertPtr server = new_cert(server_key.get(), 2, first.constData());
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    QByteArray san;
    for (const QString& name : dns_names) {
        // For example, {"a.test", "b.test"} gives DNS:a.test,DNS:b.test.
        san += (san.isEmpty() ? "DNS:" : ",DNS:") + name.toUtf8();
    }
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, san.constData());
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // keyid is taken from the CA's subject key identifier, which is added to the CA above.
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    EXPECT_GT(X509_sign(server.get(), ca_key.get(), EVP_sha256()), 0);

    // Fills TlsIdentity's fields in declaration order with the CA certificate, the server
    // certificate and the server key, all PEM.
    return {cert_pem(ca.get()), cert_pem(server.get()), private_pem(server_key.get())};
}

QByteArray signature_file_text(const QByteArray& private_pem, const QByteArray& data) {
    const QByteArray text = sign_sha256(private_pem, data).toBase64();
    QByteArray wrapped;
    // Lines of 64 characters, each ending in a newline, the last one included: a 2048-bit
    // signature's 344 base64 characters make five full lines and one of 24.
    for (qsizetype i = 0; i < text.size(); i += 64) {
        wrapped += text.mid(i, 64) + '\n';
    }
    return wrapped;
}

} // namespace qb::test
