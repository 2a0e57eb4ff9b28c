/*
 * Runs check_for_rule_updates against a local HTTPS test server that returns canned responses per
 * path. Each test has a RulesFixture with version-1 built-in rules and trusted test hosts, plus a
 * TLS identity whose CA is written to the config's CA file. The config's loopback_port sends
 * connections to the local server, while URLs keep their trusted host names. A test publishes a
 * manifest and signature, runs the check, then inspects the status or error text, the requests the
 * server saw, and whether anything reached the cache folder.
 */
#include "common/error.h"
#include "compat/rules_manifest.h"
#include "compat/rules_update.h"
#include "compat/trust.h"
#include "rules_fixture.h"
#include "support/https_test_server.h"

#include <QDir>
#include <QFileInfo>
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

using test::CannedResponse;
using test::Json;
using Clock = std::chrono::steady_clock;

// These paths match the rules_url and rules_signature_url that RulesFixture configures.
const QByteArray MANIFEST_PATH = "/rules/ios_rules.json";
const QByteArray SIGNATURE_PATH = "/rules/ios_rules.sig";
// Only content and signature rejections carry this prefix; transport, HTTP-status and size errors
// do not.
const QString SECURITY = QStringLiteral("Security verification rejected the iOS rules update: ");
const QString TOO_LARGE = QStringLiteral("The iOS rules download exceeded the allowed size.");

// The content type is a parameter because signatures are served as text/plain.
CannedResponse ok(const QByteArray& body, const QByteArray& type = "application/json") {
    CannedResponse response;
    response.headers = {{"Content-Type", type}};
    response.body = body;
    return response;
}

// The HTML body shows that the failure is reported from the status code, not from the content.
CannedResponse status(int code) {
    CannedResponse response;
    response.status = code;
    response.body = "<html>error</html>";
    return response;
}

CannedResponse redirect(int code, const QByteArray& location) {
    CannedResponse response;
    response.status = code;
    response.headers = {{"Location", location}};
    return response;
}

// steady_clock keeps the elapsed-time bounds unaffected by wall-clock changes.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class RulesServer : public ::testing::Test {
protected:
    test::RulesFixture f;
    // The certificate also covers evil.test, so refusing that host has to come from the trust
    // checks, not from a TLS name mismatch.
    test::TlsIdentity tls = test::make_tls_identity(
        {QStringLiteral("rules.test"), QStringLiteral("www.rules.test"), QStringLiteral("evil.test")});
    std::unique_ptr<test::HttpsTestServer> server;
    RulesConfig config;

    // Two tests call SetUp again mid-test to get a fresh server, a copy of the fixture config, and
    // a CA file that is trusted again. The 4-second timeout applies wherever a test does not set
    // its own.
    void SetUp() override {
        server = std::make_unique<test::HttpsTestServer>(tls);
        config = f.config;
        config.ca_file = f.home.file(QStringLiteral("ca.pem"));
        test::write_file(config.ca_file, tls.ca_pem);
        config.loopback_port = server->port();
        config.timeout = std::chrono::milliseconds(4000);
    }

    // Publishes a manifest and its signature; the bytes served are exactly the bytes signed.
    QByteArray publish(const Json& manifest) {
        const QByteArray bytes = test::to_bytes(manifest);
        publish_bytes(bytes, f.sign(bytes));
        return bytes;
    }
    // The signature is passed separately so tests can serve one that does not match.
    void publish_bytes(const QByteArray& bytes, const QByteArray& signature) {
        server->set_response(MANIFEST_PATH, ok(bytes));
        server->set_response(SIGNATURE_PATH, ok(signature, "text/plain"));
    }

    // Success and failure both come back as one string; a success is prefixed "no error: " so an
    // unexpected success fails the comparison and shows its status.
    QString check_error(const QString& app_version = QStringLiteral("1.0.0")) {
        try {
            const RulesUpdateResult result = check_for_rule_updates(app_version, config);
            return QStringLiteral("no error: ") + result.status;
        } catch (const Error& error) {
            return error.message();
        }
    }

    // Hidden files count too, so a leftover temporary file also shows as a write.
    bool cache_written() const {
        const QDir folder(QFileInfo(cached_rules_path()).absolutePath());
        return !folder.entryList(QDir::Files | QDir::Hidden).isEmpty();
    }
};

// No response is set for either path. The check reports "unavailable" instead of failing and never
// asks for the signature. The request headers are read back under lower-case names.
TEST_F(RulesServer, NothingPublishedIsNotAnErrorAndSkipsTheSignature) {
    const RulesUpdateResult result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("unavailable"));
    EXPECT_EQ(result.current_rules_version, 1);
    EXPECT_FALSE(result.remote_rules_version.has_value());
    EXPECT_EQ(result.message,
              QStringLiteral("No online iOS rules update is currently published. Quillbrook will "
                             "continue using Rules v1 (built-in)."));
    EXPECT_EQ(server->count(MANIFEST_PATH), 1);
    EXPECT_EQ(server->count(SIGNATURE_PATH), 0);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.value("user-agent"), "Quillbrook-Windows/1.0.0");
    EXPECT_EQ(requests[0].headers.value("accept"), "application/json");
    EXPECT_EQ(requests[0].headers.value("host"), "rules.test");
    EXPECT_FALSE(cache_written());
}

TEST_F(RulesServer, HttpErrorsOnManifestAndSignature) {
    // These manifest statuses each surface as an HTTP error naming the code.
    for (const int code : {500, 503, 403, 410}) {
        server->set_response(MANIFEST_PATH, status(code));
        EXPECT_EQ(check_error(), QStringLiteral("Rules server returned HTTP %1.").arg(code));
    }
    // Rules version 5 is newer than the built-in 1, so the check goes on to fetch the signature.
    const QByteArray bytes = test::to_bytes(test::signed_manifest(5));
    server->set_response(MANIFEST_PATH, ok(bytes));
    // Every failing signature status rejects the rules, 404 included.
    for (const int code : {404, 500}) {
        server->set_response(SIGNATURE_PATH, status(code));
        EXPECT_EQ(check_error(),
                  QStringLiteral("The online iOS rules were rejected because the required signature "
                                 "file is unavailable."));
    }
    const auto requests = server->requests();
    EXPECT_EQ(requests.back().target, SIGNATURE_PATH);
    EXPECT_EQ(requests.back().headers.value("accept"), "text/plain");
    EXPECT_FALSE(cache_written());
}

TEST_F(RulesServer, RedirectsAreCheckedBeforeTheyAreFollowed) {
    publish(test::signed_manifest(5));
    // This target would be read if a refused redirect were followed; its request count staying
    // zero proves none was.
    server->set_response("/elsewhere/ios_rules.json", ok("{}"));
    struct Case {
        const char* location;
        const char* expected;
    };
    const Case refused[] = {
        {"https://evil.test/elsewhere/ios_rules.json", "rules redirect URL host is not trusted."},
        {"http://rules.test/elsewhere/ios_rules.json", "rules redirect URL must use HTTPS."},
        {"https://rules.test:8443/elsewhere/ios_rules.json",
         "rules redirect URL must use the standard HTTPS port."},
        {"https://user@rules.test/elsewhere/ios_rules.json",
         "rules redirect URL must not contain credentials."},
    };
    for (const Case& c : refused) {
        server->set_response("/rules/start.json", redirect(302, c.location));
        config.rules_url = QStringLiteral("https://rules.test/rules/start.json");
        EXPECT_EQ(check_error(), QString::fromUtf8(c.expected)) << c.location;
    }
    EXPECT_EQ(server->count("/elsewhere/ios_rules.json"), 0) << "no refused target was ever requested";

    // A redirect to itself never ends, so the hop limit stops it.
    server->set_response("/rules/loop.json", redirect(307, "/rules/loop.json"));
    config.rules_url = QStringLiteral("https://rules.test/rules/loop.json");
    EXPECT_EQ(check_error(), QStringLiteral("The server redirected the download too many times."));

    // Trusted targets, absolute or relative, are followed.
    server->set_response("/rules/start.json", redirect(301, "https://www.rules.test/rules/hop.json"));
    server->set_response("/rules/hop.json", redirect(308, "/rules/ios_rules.json"));
    config.rules_url = QStringLiteral("https://rules.test/rules/start.json");
    const RulesUpdateResult result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("updated"));
    EXPECT_EQ(server->count("/rules/hop.json"), 1);
}

// Bad scheme and untrusted host are refused before connecting, so the server logs no request.
TEST_F(RulesServer, AddressesAreCheckedBeforeAnyRequest) {
    config.rules_url = QStringLiteral("http://rules.test/rules/ios_rules.json");
    EXPECT_EQ(check_error(), QStringLiteral("rules URL must use HTTPS."));
    config.rules_url = QStringLiteral("https://evil.test/rules/ios_rules.json");
    EXPECT_EQ(check_error(), QStringLiteral("rules URL host is not trusted."));
    EXPECT_TRUE(server->requests().empty());
}

// The declared length is one byte over the limit and the body stalls for 60 s under a 30 s
// timeout. Finishing in under 10 s shows the refusal came from the header alone.
TEST_F(RulesServer, AnnouncedOversizeIsRefusedBeforeTheBody) {
    CannedResponse response = ok(QByteArray(100, ' '));
    response.declared_length = RULES_MAX_BYTES + 1;
    response.stall_after_bytes = 0; // the body would never come
    response.stall = std::chrono::seconds(60);
    server->set_response(MANIFEST_PATH, response);
    config.timeout = std::chrono::seconds(30);
    const auto start = Clock::now();
    EXPECT_EQ(check_error(), TOO_LARGE);
    EXPECT_LT(seconds_since(start), 10.0) << "refused on the header, not after waiting for the body";
    EXPECT_EQ(server->count(SIGNATURE_PATH), 0);
}

TEST_F(RulesServer, BodyOverTheLimitIsRefusedHoweverItIsFramed) {
    // Neither framing announces a length up front, so the limit has to be enforced while the body
    // is read.
    for (const auto framing : {CannedResponse::Framing::UntilClose, CannedResponse::Framing::Chunked}) {
        CannedResponse response = ok(QByteArray(RULES_MAX_BYTES + 1, ' '));
        response.framing = framing;
        server->set_response(MANIFEST_PATH, response);
        EXPECT_EQ(check_error(), TOO_LARGE);
    }
    // The transport refuses a Content-Length that is not a number outright (it cannot be ignored there),
    // so such an answer fails like an unreachable server and nothing is read.
    CannedResponse odd = ok(QByteArray(RULES_MAX_BYTES + 1, ' '));
    odd.framing = CannedResponse::Framing::UntilClose;
    odd.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("lots")));
    server->set_response(MANIFEST_PATH, odd);
    EXPECT_TRUE(check_error().startsWith(QStringLiteral("Could not reach the Quillbrook rules server: ")));

    // The signature has its own smaller limit and gives the same size error.
    CannedResponse big_signature = ok(QByteArray(RULES_SIGNATURE_MAX_BYTES + 1, 'A'), "text/plain");
    big_signature.framing = CannedResponse::Framing::UntilClose;
    server->set_response(MANIFEST_PATH, ok(test::to_bytes(test::signed_manifest(5))));
    server->set_response(SIGNATURE_PATH, big_signature);
    EXPECT_EQ(check_error(), TOO_LARGE);
}

TEST_F(RulesServer, BodyOfExactlyTheLimitIsAccepted) {
    QByteArray bytes = test::to_bytes(test::signed_manifest(6));
    // The signed bytes are padded with newlines to exactly RULES_MAX_BYTES. Trailing whitespace is
    // still valid JSON, and the signature covers the padded bytes.
    bytes += QByteArray(RULES_MAX_BYTES - bytes.size(), '\n');
    CannedResponse response = ok(bytes);
    response.framing = CannedResponse::Framing::Chunked;
    server->set_response(MANIFEST_PATH, response);
    server->set_response(SIGNATURE_PATH, ok(f.sign(bytes), "text/plain"));
    const RulesUpdateResult result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("updated"));
    // The cache holds the downloaded bytes unchanged, padding included.
    EXPECT_EQ(test::read_file(cached_rules_path()), bytes);
}

// Twenty bytes arrive, then a 60 s stall under a 1.5 s timeout; the 15 s bound leaves room for
// slow machines while excluding the full stall.
TEST_F(RulesServer, StalledBodyHitsTheTimeout) {
    CannedResponse response = ok(test::to_bytes(test::signed_manifest(5)));
    response.stall_after_bytes = 20;
    response.stall = std::chrono::seconds(60);
    server->set_response(MANIFEST_PATH, response);
    config.timeout = std::chrono::milliseconds(1500);
    const auto start = Clock::now();
    EXPECT_EQ(check_error(), QStringLiteral("The download timed out before it was complete."));
    EXPECT_LT(seconds_since(start), 15.0);
    EXPECT_FALSE(cache_written());
}

TEST_F(RulesServer, SignedBytesMustMatchExactly) {
    const QByteArray bytes = test::to_bytes(test::signed_manifest(5));
    // The served bytes gain one newline that the signature does not cover, so verification is over
    // the raw bytes, not the parsed JSON.
    publish_bytes(bytes + "\n", f.sign(bytes));
    EXPECT_EQ(check_error(), SECURITY + QStringLiteral("The iOS rules signature could not be verified."));
    EXPECT_FALSE(cache_written());
}

// Every case is validly signed, so each failure comes from the content checks. The UTF-8 and JSON
// failures carry no SECURITY prefix; expiry, key ID and unsafe-field failures do. The expired case
// was published 40 days ago with 30 days of validity.
TEST_F(RulesServer, RejectedContentNamesTheReason) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"not UTF-8", QByteArray("{\"schema_version\": 1, \"x\": \"\xc3\x28\"}"),
         QStringLiteral("The signed iOS rules file is not valid UTF-8.")},
        {"not JSON", QByteArray("{\"schema_version\": 1,"),
         QStringLiteral("The signed iOS rules file contains invalid JSON.")},
        {"expired", test::to_bytes(test::signed_manifest(5, -40 * 86400, 30 * 86400)),
         SECURITY + QStringLiteral("The signed iOS rules file has expired.")},
        {"no signing metadata", test::to_bytes(test::sample_manifest(5)),
         SECURITY + QStringLiteral("The rules file was signed for an unknown key ID.")},
        {"unsafe column",
         [] {
             Json m = test::signed_manifest(5);
             // The unsafe-field message names the rule containing the field.
             m["rules"][0]["message_text_fields"] = {"text FROM message; --"};
             return test::to_bytes(m);
         }(),
         SECURITY + QStringLiteral("Unsafe database field name in iOS 14 to 16.")},
    };
    for (const Case& c : cases) {
        publish_bytes(c.bytes, f.sign(c.bytes));
        EXPECT_EQ(check_error(), c.expected) << c.what;
    }
    // The manifest stays the last published one; only the signature text is replaced with
    // non-Base64 text.
    server->set_response(SIGNATURE_PATH, ok("not a signature!", "text/plain"));
    EXPECT_EQ(check_error(), SECURITY + QStringLiteral("The iOS rules signature is not valid Base64."));
    EXPECT_FALSE(cache_written());
    // No rejection in this test changes the active version-1 rules.
    EXPECT_EQ(load_rules_manifest()->rules_version, 1) << "the active rules stay";
}

TEST_F(RulesServer, NewerRulesForANewerAppInstallNothing) {
    Json manifest = test::signed_manifest(5);
    // Requiring app 1.1 while running 1.0.0 yields app_update_required. The fixture's default
    // update URL is returned and nothing is cached.
    manifest["min_app_version"] = "1.1";
    publish(manifest);
    const RulesUpdateResult result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("app_update_required"));
    EXPECT_EQ(result.current_rules_version, 1);
    EXPECT_EQ(result.remote_rules_version, 5);
    EXPECT_EQ(result.min_app_version, QStringLiteral("1.1"));
    EXPECT_EQ(result.app_update_url, QStringLiteral("https://www.rules.test/download/"));
    EXPECT_EQ(result.message, QStringLiteral("New compatibility support requires Quillbrook 1.1 or newer."));
    EXPECT_FALSE(cache_written());

    // With app 1.1 the same published manifest installs.
    EXPECT_EQ(check_for_rule_updates(QStringLiteral("1.1"), config).status, QStringLiteral("updated"));
}

TEST_F(RulesServer, SameOrOlderRulesAreCurrent) {
    // Equal versions count as current.
    publish(test::signed_manifest(1));
    RulesUpdateResult result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("current"));
    EXPECT_EQ(result.current_rules_version, 1);
    EXPECT_EQ(result.remote_rules_version, 1);
    EXPECT_EQ(result.message, QStringLiteral("QBK Export Rules are current (Rules v1, signature verified)."));

    // With built-in rules at 7, a remote 6 is also current: older rules are never installed and
    // the cache stays empty.
    f.write_builtin(test::sample_manifest(7));
    load_rules_manifest(true, config);
    publish(test::signed_manifest(6));
    result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("current"));
    EXPECT_EQ(result.current_rules_version, 7);
    EXPECT_EQ(result.remote_rules_version, 6);
    EXPECT_FALSE(cache_written());
}

TEST_F(RulesServer, NewerRulesAreInstalledAndActive) {
    Json manifest = test::signed_manifest(5);
    manifest["rules"][1]["name"] = "iOS 17 and later, revised";
    const QByteArray bytes = publish(manifest);
    const RulesUpdateResult result = check_for_rule_updates(QStringLiteral("1.0.0"), config);
    EXPECT_EQ(result.status, QStringLiteral("updated"));
    EXPECT_EQ(result.current_rules_version, 1);
    EXPECT_EQ(result.remote_rules_version, 5);
    EXPECT_EQ(result.published, QString::fromStdString(manifest["published"].get<std::string>()));
    EXPECT_EQ(result.message,
              QStringLiteral("Installed QBK Export Rules v5 after cryptographic signature verification."));

    // The cache holds exactly the served manifest and signature bytes.
    EXPECT_EQ(test::read_file(cached_rules_path()), bytes);
    EXPECT_EQ(test::read_file(cached_rules_signature_path()), f.sign(bytes));
    const QDir folder(QFileInfo(cached_rules_path()).absolutePath());
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("ios_rules.json"), QStringLiteral("ios_rules.sig")}))
        << "no temporary file is left";

    EXPECT_EQ(current_rules_info().source, QStringLiteral("signed download"));
    EXPECT_EQ(current_rules_info().rules_version, 5);
    EXPECT_EQ(rule_for_ios(QStringLiteral("17.1")).name, QStringLiteral("iOS 17 and later, revised"));

    // A fresh start finds the same rules on disk.
    clear_rules_manifest();
    // After the clear, loading without the first flag set finds the cached download. A new check
    // then reports current, since the active version is now 5.
    EXPECT_EQ(load_rules_manifest(false, config)->source, QStringLiteral("signed download"));
    EXPECT_EQ(check_for_rule_updates(QStringLiteral("1.0.0"), config).status, QStringLiteral("current"));
}

// Three threads check at once against one shared config, each writing only its own status slot.
// Exactly one may report updated; the others must see its result and report current.
TEST_F(RulesServer, ChecksRunningTogetherInstallOnce) {
    publish(test::signed_manifest(5));
    std::vector<QString> statuses(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statuses.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                statuses[i] = check_for_rule_updates(QStringLiteral("1.0.0"), config).status;
            } catch (const Error& error) {
                statuses[i] = error.message();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int updated = 0;
    for (const QString& s : statuses) {
        EXPECT_TRUE(s == QLatin1String("updated") || s == QLatin1String("current")) << s.toStdString();
        updated += s == QLatin1String("updated") ? 1 : 0;
    }
    EXPECT_EQ(updated, 1) << "the second install sees the first one's result";
    EXPECT_EQ(load_rules_manifest(true, config)->rules_version, 5);
    EXPECT_EQ(load_rules_manifest()->source, QStringLiteral("signed download"));
}

TEST_F(RulesServer, UntrustedServersAreUnreachable) {
    // A certificate for another name, from the CA we trust.
    const test::TlsIdentity wrong_name = test::make_tls_identity({QStringLiteral("other.test")});
    {
        test::HttpsTestServer other(wrong_name);
        config.loopback_port = other.port();
        // The trusted CA now signs this server's certificate, so only the host-name mismatch can
        // fail it.
        test::write_file(config.ca_file, wrong_name.ca_pem);
        EXPECT_TRUE(check_error().startsWith(QStringLiteral("Could not reach the Quillbrook rules server: ")))
            << check_error().toStdString();
        EXPECT_TRUE(other.requests().empty());
    }
    // The right name, from a CA we do not trust.
    SetUp();
    test::write_file(config.ca_file, test::make_tls_identity({QStringLiteral("rules.test")}).ca_pem);
    EXPECT_TRUE(check_error().startsWith(QStringLiteral("Could not reach the Quillbrook rules server: ")));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(RulesServer, NoServerListening) {
    // Find a port nobody listens on: bind one, then let it go.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed port lets the kernel pick a free loopback port; getsockname reads back which one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    config.loopback_port = ntohs(address.sin_port);
    // With the socket closed, nothing listens on that port, so the connection is refused.
    EXPECT_TRUE(check_error().startsWith(QStringLiteral("Could not reach the Quillbrook rules server: ")));

    // A server that hangs up without answering the signature request.
    SetUp();
    server->set_response(MANIFEST_PATH, ok(test::to_bytes(test::signed_manifest(5))));
    CannedResponse hang_up;
    hang_up.hang_up = true;
    server->set_response(SIGNATURE_PATH, hang_up);
    EXPECT_TRUE(check_error().startsWith(QStringLiteral("Could not retrieve the iOS rules signature: ")))
        << check_error().toStdString();
    EXPECT_FALSE(cache_written());
}

} // namespace
} // namespace qb
