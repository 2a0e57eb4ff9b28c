#pragma once

#include "compat/rules_config.h"
#include "support/temp_home.h"
#include "support/test_crypto.h"

#include <QByteArray>
#include <QDateTime>
#include <nlohmann/json.hpp>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace qb::test {

using Json = nlohmann::ordered_json;

// A small valid manifest: one rule for iOS 14 to 16, one for 17 and later.
Json sample_manifest(int rules_version = 1);

// The manifest with the fields of a signed one, published and expiring relative to now.
Json signed_manifest(int rules_version, qint64 published_offset_secs = -3600,
                     qint64 valid_secs = 30LL * 86400);

QByteArray to_bytes(const Json& manifest);

// Base64 signature text as the vendor publishes it: 64 characters a line, final line break.
QByteArray signature_file(const QByteArray& private_pem, const QByteArray& manifest);

// A private home with a rules key pair and a built-in manifest of its own. Its config trusts the
// hosts rules.test and www.rules.test. The in-memory manifest is cleared on entry and exit.
class RulesFixture {
public:
    RulesFixture();
    ~RulesFixture();

    TempHome home;
    RsaKeyPair key;
    RulesConfig config;

    void write_builtin(const Json& manifest);
    void write_builtin_bytes(const QByteArray& bytes);
    QByteArray sign(const QByteArray& manifest) const { return signature_file(key.private_pem, manifest); }
    // Puts a manifest and its signature into the signed rules cache.
    void write_cache(const QByteArray& manifest, const QByteArray& signature);
};

} // namespace qb::test
