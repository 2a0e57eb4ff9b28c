#include "common/error.h"
#include "support/temp_home.h"
#include "support/update_server.h"
#include "update/update_manifest.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

using test::UpdateService;
using Json = nlohmann::ordered_json;

const QStringList HOSTS = {QStringLiteral("updates.test"), QStringLiteral("www.updates.test")};
const QString NOT_VERIFIED = QStringLiteral("The update manifest signature could not be verified.");

template <typename F> Error error_of(F&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return Error(QStringLiteral("no error"));
}

TEST(UpdateUrl, OnlyTrustedHttpsAddressesPass) {
    struct Case {
        const char* url;
        const char* result; // the address given back, or the message
    };
    const Case cases[] = {
        {"https://updates.test/files/a.deb", "https://updates.test/files/a.deb"},
        {"  HTTPS://WWW.Updates.TEST:443/files/a.deb?x=1&y=2  ",
         "https://www.updates.test:443/files/a.deb?x=1&y=2"},
        {"https://updates.test", "https://updates.test"},
        {"http://updates.test/files/a.deb", "installer URL is not trusted."},
        {"https://evil.test/files/a.deb", "installer URL is not trusted."},
        {"https://updates.test.evil.test/a.deb", "installer URL is not trusted."},
        {"https://updates.test:8443/files/a.deb", "installer URL is not trusted."},
        {"https://user@updates.test/files/a.deb", "installer URL is not trusted."},
        {"https://user:secret@updates.test/files/a.deb", "installer URL is not trusted."},
        {"https://@updates.test/files/a.deb", "installer URL is not trusted."},
        {"https://evil.test\\@updates.test/a.deb", "installer URL is not trusted."},
        {"", "installer URL is not trusted."},
        {"updates.test/files/a.deb", "installer URL is not trusted."},
        {"https://updates.test/files/a.deb#top", "installer URL must not contain a fragment."},
        {"https://updates.test:http/files/a.deb", "Invalid installer URL."},
        {"https://updates.test:70000/files/a.deb", "Invalid installer URL."},
        {"https://[::1/files/a.deb", "Invalid installer URL."},
        {"https://updates.test/files/a b.deb", "Invalid installer URL."},
    };
    for (const Case& c : cases) {
        QString got;
        try {
            got = _validate_update_url(QString::fromUtf8(c.url), QStringLiteral("installer"), HOSTS);
        } catch (const Error& error) {
            got = error.message();
        }
        EXPECT_EQ(got, QString::fromUtf8(c.result)) << c.url;
    }
    EXPECT_EQ(error_of([] {
                  _validate_update_url(QStringLiteral("http://x"), QStringLiteral("update redirect"), HOSTS);
              }).message(),
              QStringLiteral("update redirect URL is not trusted."));
}

class UpdateSignature : public ::testing::Test {
protected:
    test::TempHome home;
    QString key_path = home.file(QStringLiteral("update_public.pem"));
    QByteArray manifest = UpdateService::to_bytes(UpdateService::manifest());

    void SetUp() override { test::write_file(key_path, UpdateService::key().public_pem); }

    Error verify_error(const QByteArray& bytes, const QByteArray& signature) {
        return error_of([&] { verify_update_signature(bytes, signature, key_path); });
    }
};

TEST_F(UpdateSignature, AcceptsTheExactSignedBytesHoweverTheTextIsWrapped) {
    const QByteArray raw = test::sign_sha256(UpdateService::key().private_pem, manifest);
    EXPECT_NO_THROW(verify_update_signature(manifest, UpdateService::sign(manifest), key_path));
    EXPECT_NO_THROW(verify_update_signature(manifest, raw.toBase64(), key_path));
    EXPECT_NO_THROW(
        verify_update_signature(manifest, " \t" + raw.toBase64().insert(10, "\r\n") + "\n\n", key_path));
}

TEST_F(UpdateSignature, RefusalsNameTheCauseOnlyInTheDetails) {
    const QByteArray good = UpdateService::sign(manifest);
    struct Case {
        const char* what;
        QByteArray manifest;
        QByteArray signature;
        QString message;
        QString details;
    };
    const std::vector<Case> cases = {
        {"other bytes", manifest + "\n", good, NOT_VERIFIED, QString()},
        {"other key", manifest,
         test::signature_file_text(test::make_rsa_key_pair(2048).private_pem, manifest), NOT_VERIFIED,
         QString()},
        {"128-byte signature", manifest, QByteArray(128, '\x01').toBase64(), NOT_VERIFIED,
         QStringLiteral("The update signature length is invalid.")},
        {"1025-byte signature", manifest, QByteArray(1025, '\x01').toBase64(), NOT_VERIFIED,
         QStringLiteral("The update signature length is invalid.")},
        {"not Base64", manifest, "not a signature!", NOT_VERIFIED,
         QStringLiteral("The update signature is not valid Base64.")},
        {"bad padding", manifest, good.trimmed() + "=", NOT_VERIFIED,
         QStringLiteral("The update signature is not valid Base64.")},
        {"only white space", manifest, " \n\t ", NOT_VERIFIED,
         QStringLiteral("The update signature has an invalid size.")},
        {"too long", manifest, QByteArray(16388, 'A'), NOT_VERIFIED,
         QStringLiteral("The update signature has an invalid size.")},
        {"empty manifest", QByteArray(), good, QStringLiteral("The update manifest has an invalid size."),
         QString()},
        {"manifest over 64 KiB", QByteArray(65537, ' '), good,
         QStringLiteral("The update manifest has an invalid size."), QString()},
    };
    for (const Case& c : cases) {
        const Error error = verify_error(c.manifest, c.signature);
        EXPECT_EQ(error.message(), c.message) << c.what;
        EXPECT_EQ(error.details(), c.details) << c.what;
    }
}

TEST_F(UpdateSignature, AMissingOrBrokenKeyIsItsOwnError) {
    QFile::remove(key_path);
    EXPECT_TRUE(verify_error(manifest, UpdateService::sign(manifest))
                    .message()
                    .startsWith(QStringLiteral("Could not read the update public key ")));
    test::write_file(key_path, "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n");
    EXPECT_TRUE(verify_error(manifest, UpdateService::sign(manifest))
                    .message()
                    .endsWith(QStringLiteral(" is not a valid RSA public key.")));
}

UpdateInfo parse(const Json& manifest, const QString& running = QStringLiteral("1.0.0")) {
    return parse_update_manifest(UpdateService::to_bytes(manifest), running, HOSTS,
                                 QString::fromLatin1(LINUX_UPDATE_KEY_ID));
}

TEST(UpdateManifest, ReadsEveryField) {
    Json manifest = UpdateService::manifest();
    manifest["installer_sha256"] = " " + std::string(64, 'A') + " ";
    manifest["latest_version"] = "  1.1.0 ";
    const UpdateInfo info = parse(manifest);
    EXPECT_EQ(info.latest_version, QStringLiteral("1.1.0"));
    EXPECT_EQ(info.minimum_supported_version, QStringLiteral("1.0.0"));
    EXPECT_EQ(info.installer_url, QStringLiteral("https://updates.test/files/Quillbrook-1.1.0-amd64.deb"));
    EXPECT_EQ(info.release_notes_url, QStringLiteral("https://www.updates.test/releases/1.1.0?lang=en"));
    EXPECT_EQ(info.installer_sha256, QString(64, QLatin1Char('a')));
    EXPECT_FALSE(info.critical);
    EXPECT_TRUE(info.update_available);
    EXPECT_FALSE(info.minimum_update_required);

    // Optional fields may be left out; "published" may hold anything.
    manifest.erase("installer_sha256");
    manifest.erase("critical");
    manifest["published"] = Json::array({1, nullptr, "x"});
    const UpdateInfo bare = parse(manifest);
    EXPECT_TRUE(bare.installer_sha256.isEmpty());
    EXPECT_FALSE(bare.critical);
    manifest["installer_sha256"] = nullptr;
    manifest["critical"] = true;
    EXPECT_TRUE(parse(manifest).installer_sha256.isEmpty());
    EXPECT_TRUE(parse(manifest).critical);
}

TEST(UpdateManifest, ChecksRunInOrderWithTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown key, even before a bad schema",
         [](Json& m) {
             m["channel"] = "beta";
             m["schema_version"] = 2;
         },
         "The update manifest contains unsupported fields."},
        {"schema absent", [](Json& m) { m.erase("schema_version"); },
         "The update manifest schema is not supported."},
        {"schema 0", [](Json& m) { m["schema_version"] = 0; },
         "The update manifest schema is not supported."},
        {"schema false", [](Json& m) { m["schema_version"] = false; },
         "The update manifest schema is not supported."},
        {"schema 2", [](Json& m) { m["schema_version"] = 2; },
         "The update manifest schema is not supported."},
        {"schema 2.5", [](Json& m) { m["schema_version"] = 2.5; },
         "The update manifest schema is not supported."},
        {"schema text", [](Json& m) { m["schema_version"] = "one"; },
         "The update manifest schema version is not a whole number."},
        {"schema list", [](Json& m) { m["schema_version"] = Json::array({1}); },
         "The update manifest schema version is not a whole number."},
        {"key id, before the algorithm",
         [](Json& m) {
             m["key_id"] = "quillbrook-rules-2026-01";
             m["signature_algorithm"] = "none";
         },
         "The update manifest uses an unknown signing key."},
        {"key id not text", [](Json& m) { m["key_id"] = 1; },
         "The update manifest uses an unknown signing key."},
        // Signed with the same key, but for Windows: its installer is no package for this computer.
        {"the other platform's key id", [](Json& m) { m["key_id"] = "quillbrook-updates-2026-01"; },
         "The update manifest uses an unknown signing key."},
        {"algorithm", [](Json& m) { m["signature_algorithm"] = "RSA-PSS-SHA256"; },
         "The update manifest uses an unsupported signature algorithm."},
        {"latest blank", [](Json& m) { m["latest_version"] = "   "; },
         "The update manifest is missing version information."},
        {"minimum absent", [](Json& m) { m.erase("minimum_supported_version"); },
         "The update manifest is missing version information."},
        {"latest not text", [](Json& m) { m["latest_version"] = 2; },
         "The update manifest is missing version information."},
        {"installer before release notes",
         [](Json& m) {
             m["installer_url"] = "https://updates.test:8443/a.deb";
             m["release_notes_url"] = "http://updates.test/";
         },
         "installer URL is not trusted."},
        {"installer absent", [](Json& m) { m.erase("installer_url"); }, "installer URL is not trusted."},
        {"release notes fragment", [](Json& m) { m["release_notes_url"] = "https://updates.test/notes#v1"; },
         "release notes URL must not contain a fragment."},
        {"digest too short", [](Json& m) { m["installer_sha256"] = std::string(63, 'a'); },
         "The installer SHA-256 value is invalid."},
        {"digest not hex", [](Json& m) { m["installer_sha256"] = std::string(63, 'a') + "g"; },
         "The installer SHA-256 value is invalid."},
        {"digest not text", [](Json& m) { m["installer_sha256"] = 12; },
         "The installer SHA-256 value is invalid."},
        {"critical as text", [](Json& m) { m["critical"] = "true"; }, "The update critical flag is invalid."},
        {"critical null", [](Json& m) { m["critical"] = nullptr; }, "The update critical flag is invalid."},
    };
    for (const Case& c : cases) {
        Json manifest = UpdateService::manifest();
        c.change(manifest);
        EXPECT_EQ(error_of([&] { parse(manifest); }).message(), QString::fromUtf8(c.message)) << c.what;
    }
    const struct {
        QByteArray bytes;
        const char* message;
    } raw[] = {
        {"{\"schema_version\": 1,", "The update manifest is not valid JSON."},
        {"{\"latest_version\": \"\xc3\x28\"}", "The update manifest is not valid JSON."},
        {QByteArray(40, '[') + QByteArray(40, ']'), "The update manifest is not valid JSON."},
        {"[1, 2]", "The update manifest is invalid."},
        {"\"text\"", "The update manifest is invalid."},
    };
    for (const auto& r : raw) {
        EXPECT_EQ(error_of([&] {
                      parse_update_manifest(r.bytes, QStringLiteral("1.0.0"), HOSTS,
                                            QString::fromLatin1(LINUX_UPDATE_KEY_ID));
                  }).message(),
                  QString::fromUtf8(r.message))
            << r.bytes.toStdString();
    }
}

TEST(UpdateManifest, SchemaVersionReadsAsAWholeNumber) {
    for (const Json& value : {Json(1), Json(1.9), Json("1"), Json(" 1 "), Json(true)}) {
        Json manifest = UpdateService::manifest();
        manifest["schema_version"] = value;
        EXPECT_NO_THROW(parse(manifest)) << value.dump();
    }
}

TEST(UpdateManifest, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* latest;
        const char* minimum;
        bool update_available;
        bool minimum_update_required;
    };
    const Case cases[] = {
        {"1.0", "1.0", false, false},           {"1.0.0", "1.0.0", false, false},
        {"1.0.0.0", "1.0.0", true, false},      {"1.0.1", "1.0.0", true, false},
        {"1.0.1", "1.0.1", true, true},         {"release 2.3-beta4", "0.9", true, false},
        {"0.9.9", "0.1", false, false},         {"beta", "beta", false, false},
        {"1.0.0.0.5", "1.0.0.0.7", true, true},
    };
    for (const Case& c : cases) {
        Json manifest = UpdateService::manifest();
        manifest["latest_version"] = c.latest;
        manifest["minimum_supported_version"] = c.minimum;
        const UpdateInfo info = parse(manifest);
        EXPECT_EQ(info.update_available, c.update_available) << c.latest;
        EXPECT_EQ(info.minimum_update_required, c.minimum_update_required) << c.minimum;
    }
}

} // namespace
} // namespace qb
