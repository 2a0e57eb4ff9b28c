#include "common/error.h"
#include "compat/trust.h"
#include "rules_fixture.h"
#include "support/cli_run.h"
#include "support/shared_data.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qb {
namespace {

using test::CliRun;
using test::run_program;

TEST(SignRulesTool, MakesKeysAndSignsOnlyUsableManifests) {
    test::TempHome home;
    const QString tool = test::binary_dir() + QStringLiteral("/tools/sign_rules");
    const QByteArray passphrase = "correct horse battery staple\n";
    const auto [private_key, public_key] = test::generate_signing_keys(tool, home.path(), passphrase);
    CliRun r = run_program(
        tool, {QStringLiteral("genkey"), private_key, public_key, QStringLiteral("--passphrase-stdin")},
        passphrase);
    EXPECT_EQ(r.exit_code, 2) << "an existing key is never overwritten";

    const QString manifest = home.file(QStringLiteral("ios_rules.json"));
    const QString signature = home.file(QStringLiteral("ios_rules.sig"));
    const QByteArray bytes = test::to_bytes(test::signed_manifest(3));
    test::write_file(manifest, bytes);
    r = run_program(tool,
                    {QStringLiteral("sign"), private_key, manifest, QStringLiteral("--out"), signature,
                     QStringLiteral("--passphrase-stdin")},
                    passphrase);
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // The application's own check accepts the pair.
    EXPECT_NO_THROW(verify_rules_signature(bytes, test::read_file(signature), public_key));
    r = run_program(tool, {QStringLiteral("verify"), public_key, manifest, signature});
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();

    r = run_program(tool,
                    {QStringLiteral("sign"), private_key, manifest, QStringLiteral("--passphrase-stdin")},
                    "wrong passphrase here\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.isEmpty());

    // A manifest the application would reject is not signed.
    const QString expired = home.file(QStringLiteral("expired.json"));
    test::write_file(expired, test::to_bytes(test::signed_manifest(3, -40 * 86400, 30 * 86400)));
    r = run_program(tool,
                    {QStringLiteral("sign"), private_key, expired, QStringLiteral("--passphrase-stdin")},
                    passphrase);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.contains("The signed iOS rules file has expired.")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST(RulesCommand, ReportsTheActiveRules) {
    test::TempHome home;
    const QString cli = test::binary_dir() + QStringLiteral("/src/cli/quillbrook-cli");
    ASSERT_TRUE(QFileInfo(cli).isExecutable()) << cli.toStdString();

    CliRun r = run_program(cli, {QStringLiteral("rules"), QStringLiteral("--json")});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const auto json = nlohmann::ordered_json::parse(r.out.toStdString());
    EXPECT_EQ(json["source"], "built-in");
    EXPECT_GE(json["rules_version"].get<int>(), 1);
    EXPECT_FALSE(json.contains("check"));

    r = run_program(cli, {QStringLiteral("rules")});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.startsWith("QBK Export Rules v")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("(built-in)"));

    r = run_program(cli, {QStringLiteral("rules"), QStringLiteral("--bogus")});
    EXPECT_EQ(r.exit_code, 2);
}

} // namespace
} // namespace qb
