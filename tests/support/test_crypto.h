#pragma once

#include <QByteArray>
#include <QStringList>

namespace qb::test {

// An RSA key pair made for one test, both halves in PEM form.
struct RsaKeyPair {
    QByteArray private_pem;
    QByteArray public_pem;
};
RsaKeyPair make_rsa_key_pair(int bits = 2048);

// The raw RSASSA-PKCS1-v1_5 signature over SHA-256 of data.
QByteArray sign_sha256(const QByteArray& private_pem, const QByteArray& data);
// The same signature as a vendor publishes it: Base64, 64 characters a line, final line break.
QByteArray signature_file_text(const QByteArray& private_pem, const QByteArray& data);

// A throw-away certificate authority and a server certificate it issued for the given host names.
// Clients trust ca_pem; the server presents cert_pem with key_pem.
struct TlsIdentity {
    QByteArray ca_pem;
    QByteArray cert_pem;
    QByteArray key_pem;
};
TlsIdentity make_tls_identity(const QStringList& dns_names);

} // namespace qb::test
