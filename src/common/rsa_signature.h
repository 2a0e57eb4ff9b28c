#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

struct evp_pkey_st;

namespace qb {

// The bytes without ASCII white space (blank, tab, line feed, carriage return, vertical tab, form feed).
QByteArray remove_ascii_whitespace(const QByteArray& text);

// Standard Base64 alphabet, "=" padding only at the end and only as much as the length needs, and the
// canonical encoding of its bytes. Absent for anything else.
std::optional<QByteArray> decode_base64_strict(const QByteArray& text);

// An RSA public key read from a PEM file, for checking RSASSA-PKCS1-v1_5 signatures over SHA-256.
class RsaPublicKey {
public:
    // Reads the key file; throws Error naming it as `what` ("iOS rules public key") when it cannot be
    // read or holds no RSA public key.
    static RsaPublicKey load(const QString& path, const QString& what);

    // Whether signature is this key's RSASSA-PKCS1-v1_5 signature over the SHA-256 digest of data.
    bool verifies(const QByteArray& signature, const QByteArray& data) const;

private:
    std::shared_ptr<evp_pkey_st> key_;
};

} // namespace qb
