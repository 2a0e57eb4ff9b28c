#include "common/error.h"
#include "compat/trust.h"
#include "rules_fixture.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

const QStringList HOSTS = {QStringLiteral("rules.test"), QStringLiteral("www.rules.test")};

QString url_outcome(const QString& url, const QString& label = QStringLiteral("rules")) {
    try {
        return QStringLiteral("ok ") + _validate_https_url(url, HOSTS, label);
    } catch (const Error& error) {
        return error.message();
    }
}

TEST(TrustedUrl, AcceptsOnlyHttpsOnTrustedHostsWithoutExtras) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://rules.test:443/rules/ios_rules.json", "ok https://rules.test:443/rules/ios_rules.json"},
        {"  https://RULES.test/rules/ios_rules.json?v=2 ", "ok https://rules.test/rules/ios_rules.json?v=2"},
        {"https://www.rules.test/download/", "ok https://www.rules.test/download/"},
        {"https://rules.test:8443/rules/ios_rules.json", "rules URL must use the standard HTTPS port."},
        {"http://rules.test/rules/ios_rules.json", "rules URL must use HTTPS."},
        {"ftp://rules.test/", "rules URL must use HTTPS."},
        {"", "rules URL must use HTTPS."},
        {"https://user@rules.test/rules/ios_rules.json", "rules URL must not contain credentials."},
        {"https://user:secret@rules.test/", "rules URL must not contain credentials."},
        {"https://@rules.test/", "rules URL must not contain credentials."},
        {"https://rules.test/rules/ios_rules.json#top", "rules URL must not contain a fragment."},
        {"https://evil.test/rules/ios_rules.json", "rules URL host is not trusted."},
        {"https://rules.test.evil.test/", "rules URL host is not trusted."},
        {"https://rules.test@evil.test/", "rules URL host is not trusted."},
        {"https://rules.test./", "rules URL host is not trusted."},
        {"https:///rules/ios_rules.json", "rules URL host is not trusted."},
        // The port is judged before the scheme and the host.
        {"http://evil.test:99999/", "Invalid rules URL port."},
        {"https://rules.test:44x/", "Invalid rules URL port."},
        {"https://[::1/", "Invalid rules URL."},
        {"https://rules.test/a b", "Invalid rules URL."},
        {"https://rules.test/a\nb", "Invalid rules URL."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_outcome(QString::fromUtf8(c.url)), QString::fromUtf8(c.expected)) << c.url;
    }
    EXPECT_EQ(url_outcome(QStringLiteral("https://evil.test/"), QStringLiteral("rules redirect")),
              QStringLiteral("rules redirect URL host is not trusted."));
}

TEST(RulesSignature, DecodesWrappedBase64AndRefusesBadSizesAndAlphabet) {
    const QByteArray raw(384, '\x5a');
    const QByteArray text = raw.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < text.size(); i += 64) {
        wrapped += text.mid(i, 64) + "\r\n";
    }
    EXPECT_EQ(_decode_signature(wrapped), raw);
    EXPECT_EQ(_decode_signature(" \t" + text + "\v\f\n"), raw);

    const auto message = [](const QByteArray& file) {
        try {
            _decode_signature(file);
            return QStringLiteral("accepted");
        } catch (const Error& error) {
            return error.message();
        }
    };
    const QString bad_size = QStringLiteral("The iOS rules signature has an invalid size.");
    const QString bad_base64 = QStringLiteral("The iOS rules signature is not valid Base64.");
    const QString bad_length = QStringLiteral("The iOS rules signature length is invalid.");
    EXPECT_EQ(message(""), bad_size);
    EXPECT_EQ(message(QByteArray(16385, 'A')), bad_size);
    EXPECT_EQ(message(QByteArray(128, 'x').toBase64()), bad_length) << "a 1024-bit signature";
    EXPECT_EQ(message(QByteArray(1025, 'x').toBase64()), bad_length);
    EXPECT_EQ(message(QByteArray(256, 'x').toBase64()), QStringLiteral("accepted"));
    EXPECT_EQ(message(QByteArray(1024, 'x').toBase64()), QStringLiteral("accepted"));
    EXPECT_EQ(message("   \n"), bad_length) << "nothing but white space decodes to nothing";
    QByteArray with_bang = text;
    with_bang[10] = '!';
    EXPECT_EQ(message(with_bang), bad_base64);
    EXPECT_EQ(message(text.left(text.size() - 1)), bad_base64) << "missing padding";
    EXPECT_EQ(message(text.left(8) + "==" + text.mid(10)), bad_base64) << "padding inside";
    EXPECT_EQ(message(QByteArray(256, '\xfb').toBase64(QByteArray::Base64UrlEncoding)), bad_base64)
        << "the URL-safe alphabet is not accepted";
}

class RulesSignatureCheck : public ::testing::Test {
protected:
    test::TempHome home;
    test::RsaKeyPair key = test::make_rsa_key_pair(2048);
    QString key_path = home.file(QStringLiteral("public.pem"));
    QByteArray manifest = test::to_bytes(test::sample_manifest(3));

    void SetUp() override { test::write_file(key_path, key.public_pem); }

    QString outcome(const QByteArray& bytes, const QByteArray& signature, const QString& path) {
        try {
            verify_rules_signature(bytes, signature, path);
            return QStringLiteral("verified");
        } catch (const Error& error) {
            return error.message();
        }
    }
};

TEST_F(RulesSignatureCheck, VerifiesExactBytesOnly) {
    const QByteArray signature = test::signature_file(key.private_pem, manifest);
    EXPECT_EQ(outcome(manifest, signature, key_path), QStringLiteral("verified"));
    const QString refused = QStringLiteral("The iOS rules signature could not be verified.");
    EXPECT_EQ(outcome(manifest + "\n", signature, key_path), refused);
    QByteArray flipped = manifest;
    flipped[5] = static_cast<char>(flipped[5] ^ 1);
    EXPECT_EQ(outcome(flipped, signature, key_path), refused);
    const test::RsaKeyPair other = test::make_rsa_key_pair(2048);
    EXPECT_EQ(outcome(manifest, test::signature_file(other.private_pem, manifest), key_path), refused);
}

TEST_F(RulesSignatureCheck, RefusesBadManifestSizesAndUnusableKeys) {
    const QByteArray signature = test::signature_file(key.private_pem, manifest);
    const QString bad_size = QStringLiteral("The iOS rules file has an invalid size.");
    EXPECT_EQ(outcome(QByteArray(), signature, key_path), bad_size);
    EXPECT_EQ(outcome(QByteArray(RULES_MAX_BYTES + 1, ' '), signature, key_path), bad_size);

    const QString missing = outcome(manifest, signature, home.file(QStringLiteral("nowhere.pem")));
    EXPECT_TRUE(missing.startsWith(QStringLiteral("Could not read the iOS rules public key")))
        << missing.toStdString();

    const QString not_a_key = home.file(QStringLiteral("junk.pem"));
    test::write_file(not_a_key, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_TRUE(
        outcome(manifest, signature, not_a_key).contains(QStringLiteral("is not a valid RSA public key")));

    // The key is read on every check: replacing the file changes the outcome at once.
    const test::RsaKeyPair other = test::make_rsa_key_pair(2048);
    test::write_file(key_path, other.public_pem);
    EXPECT_EQ(outcome(manifest, signature, key_path),
              QStringLiteral("The iOS rules signature could not be verified."));
}

} // namespace
} // namespace qb
