#include "common/error.h"
#include "support/cli_run.h"
#include "support/shared_data.h"
#include "support/temp_home.h"
#include "support/update_server.h"
#include "update/update_config.h"
#include "update/update_manifest.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::CliRun;
using test::run_program;

TEST(SignUpdateTool, MakesKeysAndSignsOnlyManifestsTheApplicationAccepts) {
    test::TempHome home;
    const QString tool = test::binary_dir() + QStringLiteral("/tools/sign_update");
    const QByteArray passphrase = "correct horse battery staple\n";
    const auto [private_key, public_key] = test::generate_signing_keys(tool, home.path(), passphrase);
    CliRun r;

    // A manifest for this build's own update hosts.
    const std::string host = update_config().trusted_update_hosts.value(0).toStdString();
    auto manifest = test::UpdateService::manifest();
    manifest["installer_url"] = "https://" + host + "/files/Quillbrook-1.1.0-amd64.deb";
    manifest["release_notes_url"] = "https://" + host + "/releases/1.1.0";
    const QString manifest_path = home.file(QStringLiteral("linux.json"));
    const QString signature_path = home.file(QStringLiteral("linux.sig"));
    const QByteArray bytes = test::UpdateService::to_bytes(manifest);
    test::write_file(manifest_path, bytes);
    r = run_program(tool,
                    {QStringLiteral("sign"), private_key, manifest_path, QStringLiteral("--out"),
                     signature_path, QStringLiteral("--passphrase-stdin")},
                    passphrase);
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Warning")));
    EXPECT_NO_THROW(verify_update_signature(bytes, test::read_file(signature_path), public_key));
    r = run_program(tool, {QStringLiteral("verify"), public_key, manifest_path, signature_path});
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    test::write_file(manifest_path, bytes + "\n");
    r = run_program(tool, {QStringLiteral("verify"), public_key, manifest_path, signature_path});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("The update manifest signature could not be verified.")));

    struct Case {
        const char* what;
        std::function<void(nlohmann::ordered_json&)> change;
        int exit_code;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"foreign host", [](auto& m) { m["installer_url"] = "https://evil.test/a.deb"; }, 2,
         "The application would reject this manifest: installer URL is not trusted."},
        {"extra field", [](auto& m) { m["channel"] = "beta"; }, 2,
         "The application would reject this manifest: The update manifest contains unsupported fields."},
        {"no digest", [](auto& m) { m.erase("installer_sha256"); }, 0,
         "Warning: the manifest has no installer_sha256"},
    };
    for (const Case& c : cases) {
        auto changed = manifest;
        c.change(changed);
        test::write_file(manifest_path, test::UpdateService::to_bytes(changed));
        r = run_program(
            tool, {QStringLiteral("sign"), private_key, manifest_path, QStringLiteral("--passphrase-stdin")},
            passphrase);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.out.isEmpty(), c.exit_code != 0) << c.what;
    }
}

TEST(SignUpdateTool, TheShippedPublicKeyLoadsAsAnRsaKey) {
    // Loading it through the application's own check: a signature of the wrong size is the only refusal.
    const QString key = update_config().public_key_path;
    ASSERT_TRUE(QFileInfo::exists(key)) << key.toStdString();
    try {
        verify_update_signature("{}", QByteArray(256, 'x').toBase64(), key);
        ADD_FAILURE() << "a made-up signature must not verify";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The update manifest signature could not be verified."));
        EXPECT_TRUE(error.details().isEmpty()) << error.details().toStdString();
    }
    EXPECT_FALSE(test::read_file(key).contains("PRIVATE")) << "only public keys are committed";
}

} // namespace
} // namespace qb
