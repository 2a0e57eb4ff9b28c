/*
 * Exercises loading of the iOS rules manifest: the shipped built-in file and public key, the
 * choice between a signed cached download and the built-in file, errors from a bad built-in file,
 * first-match rule selection, and the in-memory copy that all readers share. Most tests build a
 * test::RulesFixture, write files to the paths in its config, and force a reload with
 * load_rules_manifest(true, config). They then check the returned manifest, current_rules_info()
 * and rule_for_ios(), which answer from whichever manifest was last loaded. A forced load replaces
 * the process-wide active manifest, so each test that queries rules loads its own first.
 */
#include "common/error.h"
#include "compat/rules_manifest.h"
#include "compat/trust.h"
#include "rules_fixture.h"
#include "support/shared_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <thread>

namespace qb {
namespace {

using test::Json;

// Reduces a forced load to one comparable string: "loaded" on success, or the Error's message.
// Exceptions of any other type still propagate and fail the test.
QString load_error(const RulesConfig& config) {
    try {
        load_rules_manifest(true, config);
        return QStringLiteral("loaded");
    } catch (const Error& error) {
        return error.message();
    }
}

TEST(ShippedRules, BuiltInManifestValidatesAndCoversKnownSchemas) {
    test::TempHome home;
    // Clearing at the start and again at the end keeps the active manifest from other tests out of
    // this one, and keeps the shipped manifest from leaking into later tests.
    clear_rules_manifest();
    const RulesConfig config = rules_config();
    ASSERT_TRUE(QFileInfo(config.builtin_manifest_path).isFile())
        << config.builtin_manifest_path.toStdString();
    const auto manifest = load_rules_manifest(true, config);
    EXPECT_EQ(manifest->source, QStringLiteral("built-in"));
    EXPECT_GE(manifest->rules_version, 1);
    EXPECT_EQ(manifest->schema_version, 1);
    // Every iOS version whose Messages database we have seen (6 to 18) is covered by a rule that reads
    // "text" and "attributedBody" and cuts attachment paths at the standard markers.
    for (int major = 6; major <= 18; ++major) {
        // Each major is asked for as "N.1", so only its leading number picks the rule. The
        // versions 5.1.1 and 26.0 below fall outside the covered span and land on the default
        // rule.
        const IOSRule rule = rule_for_ios(QString::number(major) + QStringLiteral(".1"));
        EXPECT_NE(rule.name, manifest->default_rule.name) << major;
        EXPECT_TRUE(rule.message_text_fields.contains(QStringLiteral("text"))) << major;
        EXPECT_TRUE(rule.attributed_body_fields.contains(QStringLiteral("attributedBody"))) << major;
        // Comparing against generic_rule() keeps the shipped per-version rules and the code's
        // generic fallback in agreement on attachment markers.
        EXPECT_EQ(rule.attachment_markers, generic_rule().attachment_markers) << major;
        EXPECT_FALSE(rule.notes.isEmpty()) << major;
    }
    EXPECT_EQ(rule_for_ios(QStringLiteral("5.1.1")).name, manifest->default_rule.name);
    EXPECT_EQ(rule_for_ios(QStringLiteral("26.0")).name, manifest->default_rule.name);
    EXPECT_FALSE(manifest->contact_database_patterns.isEmpty());
    clear_rules_manifest();
}

TEST(ShippedRules, PublicKeyIsRsa3072) {
    const QByteArray pem = test::read_file(rules_config().public_key_path);
    // The BIO only wraps the PEM bytes in memory, so it can be freed as soon as parsing ends. A
    // null key from unparsable PEM is caught by the ASSERT before the key is used.
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 3072);
    EVP_PKEY_free(key);
    // A PEM private key block names itself with the word PRIVATE in its header line, so its
    // absence shows that only a public key is shipped.
    EXPECT_FALSE(pem.contains("PRIVATE")) << "only the public half is shipped";
}

// A cache at version 4 beats a built-in file at version 9. A cache that verifies and validates is
// chosen without comparing rules_version.
TEST(RulesLoading, ValidSignedCacheWinsWhateverItsVersion) {
    test::RulesFixture f;
    f.write_builtin(test::sample_manifest(9));
    const QByteArray cached = test::to_bytes(test::signed_manifest(4));
    f.write_cache(cached, f.sign(cached));
    const auto manifest = load_rules_manifest(true, f.config);
    EXPECT_EQ(manifest->source, QStringLiteral("signed download"));
    EXPECT_EQ(manifest->rules_version, 4);
    // current_rules_info() must report the same source, version and published text as the manifest
    // that load_rules_manifest returned.
    const RulesInfo info = current_rules_info();
    EXPECT_EQ(info.rules_version, 4);
    EXPECT_EQ(info.source, QStringLiteral("signed download"));
    EXPECT_EQ(info.published, manifest->published());
    EXPECT_FALSE(info.published.isEmpty());
}

// Each case spoils the signed cache in a different way. The load must still succeed, come from the
// built-in file at version 1, and throw no Error at the caller.
TEST(RulesLoading, BrokenSignedCacheFallsBackToBuiltInSilently) {
    struct Case {
        const char* what;
        std::function<void(test::RulesFixture&)> prepare;
    };
    const std::vector<Case> cases = {
        {"expired",
         [](test::RulesFixture& f) {
             const QByteArray bytes = test::to_bytes(test::signed_manifest(4, -40 * 86400, 30 * 86400));
             f.write_cache(bytes, f.sign(bytes));
         }},
        {"half-finished install: new signature, old manifest",
         [](test::RulesFixture& f) {
             const QByteArray old_bytes = test::to_bytes(test::signed_manifest(4));
             const QByteArray new_bytes = test::to_bytes(test::signed_manifest(5));
             // The signature covers the version 5 bytes but the cache holds the version 4 bytes.
             // Each file is well formed on its own, yet verification must fail.
             f.write_cache(old_bytes, f.sign(new_bytes));
         }},
        {"signature file missing",
         [](test::RulesFixture& f) {
             const QByteArray bytes = test::to_bytes(test::signed_manifest(4));
             f.write_cache(bytes, f.sign(bytes));
             QFile::remove(cached_rules_signature_path());
         }},
        {"signed by another key",
         [](test::RulesFixture& f) {
             const QByteArray bytes = test::to_bytes(test::signed_manifest(4));
             // A fresh 2048-bit key pair makes a well-formed signature that still cannot verify
             // against the shipped public key.
             f.write_cache(bytes, test::signature_file(test::make_rsa_key_pair(2048).private_pem, bytes));
         }},
        {"public key missing",
         [](test::RulesFixture& f) {
             const QByteArray bytes = test::to_bytes(test::signed_manifest(4));
             f.write_cache(bytes, f.sign(bytes));
             // Without the public key nothing can be verified, so the cache is ignored rather than
             // reported.
             QFile::remove(f.config.public_key_path);
         }},
        {"signed but not JSON",
         [](test::RulesFixture& f) {
             // Truncated JSON under a valid signature shows that a good signature alone does not
             // make the cache usable.
             const QByteArray bytes = "{\"schema_version\": 1,";
             f.write_cache(bytes, f.sign(bytes));
         }},
        {"signed but unsigned-style manifest",
         [](test::RulesFixture& f) {
             // sample_manifest has no key_id, and remote validation rejects that. So a correctly
             // signed but unsigned-style manifest still falls back to the built-in file.
             const QByteArray bytes = test::to_bytes(test::sample_manifest(4));
             f.write_cache(bytes, f.sign(bytes));
         }},
        {"cache folder holds a folder",
         [](test::RulesFixture& f) {
             // A directory stands where the cached JSON file belongs, with a signature file beside
             // it. The cache therefore fails at the file level. The cache paths come from free
             // functions, so the fixture is unused here.
             QDir().mkpath(cached_rules_path());
             test::write_file(cached_rules_signature_path(), "x");
             (void)f;
         }},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps one case's cache files from reaching the next.
        test::RulesFixture f;
        c.prepare(f);
        const auto manifest = load_rules_manifest(true, f.config);
        EXPECT_EQ(manifest->source, QStringLiteral("built-in")) << c.what;
        EXPECT_EQ(manifest->rules_version, 1) << c.what;
        EXPECT_EQ(current_rules_info().source, QStringLiteral("built-in")) << c.what;
    }
}

TEST(RulesLoading, BuiltInProblemsReachTheCaller) {
    test::RulesFixture f;
    // One byte over RULES_MAX_BYTES gives the size message rather than a JSON error, so size is
    // checked before parsing.
    f.write_builtin_bytes(QByteArray(RULES_MAX_BYTES + 1, ' '));
    EXPECT_EQ(load_error(f.config), QStringLiteral("The built-in iOS rules file is too large."));

    // Exactly the limit is fine when it is a valid manifest.
    QByteArray padded = test::to_bytes(test::sample_manifest(2));
    // Trailing spaces are legal after a JSON value. Padding a valid manifest with them up to
    // exactly RULES_MAX_BYTES shows that the limit is inclusive.
    padded += QByteArray(RULES_MAX_BYTES - padded.size(), ' ');
    f.write_builtin_bytes(padded);
    EXPECT_EQ(load_error(f.config), QStringLiteral("loaded"));

    // A missing closing brace and a stray non-UTF-8 byte inside a string both give the same
    // message, so syntax and encoding errors are not told apart.
    f.write_builtin_bytes("{\"schema_version\": 1");
    EXPECT_EQ(load_error(f.config), QStringLiteral("The built-in iOS rules file is not valid UTF-8 JSON."));
    f.write_builtin_bytes("{\"schema_version\": \"\xff\"}");
    EXPECT_EQ(load_error(f.config), QStringLiteral("The built-in iOS rules file is not valid UTF-8 JSON."));
    Json bad = test::sample_manifest(1);
    bad["comment"] = "x";
    f.write_builtin(bad);
    EXPECT_EQ(load_error(f.config), QStringLiteral("Unsupported top-level rules field: comment"));
    // Unlike cache problems, problems with the built-in file throw. Only the message prefix is
    // fixed; the rest is not pinned down by the test.
    QFile::remove(f.config.builtin_manifest_path);
    EXPECT_TRUE(load_error(f.config).startsWith(QStringLiteral("Could not read ")));
}

TEST(RulesLoading, RuleSelectionUsesTheFirstMatchingRule) {
    test::RulesFixture f;
    Json manifest = test::sample_manifest(1);
    // Raising the second rule's min_major to 16 makes 16.4 match both rules. The expected answer
    // shows that the earlier rule in the list wins.
    manifest["rules"][1]["min_major"] = 16; // overlaps the first rule at 16
    manifest["default_rule"] = {{"name", "Fallback"}};
    f.write_builtin(manifest);
    load_rules_manifest(true, f.config);
    EXPECT_EQ(rule_for_ios(QStringLiteral("16.4")).name, QStringLiteral("iOS 14 to 16"));
    EXPECT_EQ(rule_for_ios(QStringLiteral("14")).name, QStringLiteral("iOS 14 to 16"));
    EXPECT_EQ(rule_for_ios(QStringLiteral("17.0")).name, QStringLiteral("iOS 17 and later"));
    // Version 99 still matches the second rule, so that rule has no upper bound in the sample
    // manifest.
    EXPECT_EQ(rule_for_ios(QStringLiteral("99")).name, QStringLiteral("iOS 17 and later"));
    EXPECT_EQ(rule_for_ios(QStringLiteral("13.0")).name, QStringLiteral("Fallback"));
    // An empty string and text before the number have no leading number, so they get the default
    // rule rather than an error.
    EXPECT_EQ(rule_for_ios(QString()).name, QStringLiteral("Fallback"));
    EXPECT_EQ(rule_for_ios(QStringLiteral("iOS 16")).name, QStringLiteral("Fallback"));
    EXPECT_EQ(rule_for_ios(QStringLiteral("17.0")).message_text_fields,
              (QStringList{QStringLiteral("text"), QStringLiteral("body_text")}));
}

TEST(RulesLoading, LoadedManifestStaysInMemory) {
    test::RulesFixture f;
    const auto first = load_rules_manifest(true, f.config);
    // With the file gone, both the unforced call and the call with false must return the very
    // pointer from the first load. So neither of them rereads the disk.
    QFile::remove(f.config.builtin_manifest_path);
    // No file is needed any more, and every reader sees the very same value.
    EXPECT_EQ(load_rules_manifest(), first);
    EXPECT_EQ(load_rules_manifest(false, f.config), first);
    EXPECT_EQ(rule_for_ios(QStringLiteral("15.0")).name, QStringLiteral("iOS 14 to 16"));
    EXPECT_EQ(current_rules_info().rules_version, 1);
    // A forced reload now throws because the file is missing, yet the previously active manifest
    // is kept.
    EXPECT_THROW(load_rules_manifest(true, f.config), Error);
    EXPECT_EQ(load_rules_manifest(), first) << "a failed reload leaves the active rules in force";
}

// Three reader threads fetch the manifest in a loop while the main thread makes 100 forced
// reloads, switching between files a and b. A manifest is whole when its version and first rule
// name come from the same file. Any mixture is counted as inconsistent.
TEST(RulesLoading, ReadersSeeWholeManifestsWhileItIsReplaced) {
    test::RulesFixture f;
    Json a = test::sample_manifest(1);
    Json b = test::sample_manifest(2);
    b["rules"][0]["name"] = "Second";
    const QString path_a = f.home.file(QStringLiteral("a.json"));
    const QString path_b = f.home.file(QStringLiteral("b.json"));
    test::write_file(path_a, test::to_bytes(a));
    test::write_file(path_b, test::to_bytes(b));
    RulesConfig config_a = f.config;
    RulesConfig config_b = f.config;
    config_a.builtin_manifest_path = path_a;
    config_b.builtin_manifest_path = path_b;
    load_rules_manifest(true, config_a);

    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto manifest = load_rules_manifest();
                const QString name = manifest->rules.front().name;
                const bool whole = (manifest->rules_version == 1 && name == QLatin1String("iOS 14 to 16")) ||
                                   (manifest->rules_version == 2 && name == QLatin1String("Second"));
                // rule_for_ios is a separate call and may see a different manifest than the one
                // fetched above, so either file's rule name is accepted. Only a third value counts
                // as inconsistent.
                const QString chosen = rule_for_ios(QStringLiteral("15.2")).name;
                if (!whole ||
                    (chosen != QLatin1String("iOS 14 to 16") && chosen != QLatin1String("Second"))) {
                    ++inconsistent;
                }
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        load_rules_manifest(true, i % 2 == 0 ? config_b : config_a);
    }
    // done is set only after every reload has finished. Readers exit at their next check and are
    // joined before inconsistent is read.
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(inconsistent, 0);
}

// TempHome makes the roaming app data folder resolve under the temporary home. Asking for either
// path creates the application's folder there.
TEST(RulesLoading, CacheLivesInTheRoamingAppDataFolder) {
    test::TempHome home;
    const QString appdata = home.file(QStringLiteral("AppData/Roaming"));
    EXPECT_EQ(cached_rules_path(), appdata + QStringLiteral("/Quillbrook/ios_rules.json"));
    EXPECT_EQ(cached_rules_signature_path(), appdata + QStringLiteral("/Quillbrook/ios_rules.sig"));
    EXPECT_TRUE(QFileInfo(appdata + QStringLiteral("/Quillbrook")).isDir()) << "created when asked for";
}

} // namespace
} // namespace qb
