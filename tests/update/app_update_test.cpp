/*
 * Tests the update library directly, with no window: check_for_app_update fetches the manifest and
 * its signature from a local service, and download_verified_installer fetches the installer,
 * checks its SHA-256 against the signed digest and keeps it in the update cache. Failures arrive
 * as Error exceptions. check_error and download_error turn them into their message text, or "no
 * error", so each case compares plain strings. InstallerDownload starts from one real check, so
 * info holds a valid address and digest, and serve changes the installer bytes and the expected
 * digest together, so the only mismatch in a case is the one it sets up.
 */
#include "common/error.h"
#include "support/failure_text.h"
#include "support/temp_home.h"
#include "support/update_server.h"
#include "update/app_update.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qb {
namespace {

using test::CannedResponse;
using test::UpdateService;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

const QByteArray MANIFEST_PATH = "/updates/linux.json";
const QByteArray SIGNATURE_PATH = "/updates/linux.sig";
const QByteArray INSTALLER_PATH = "/files/Quillbrook-1.1.0-amd64.deb";
const QString CANT_REACH = QStringLiteral(
    "Can't reach the Quillbrook update service. Check your internet connection and try again.");
const QString TOO_LARGE_MANIFEST = QStringLiteral("The update manifest exceeded the allowed size.");
const QString TOO_LARGE_INSTALLER = QStringLiteral("The update installer is larger than the allowed size.");

// An HTML body, so the outcome must depend on the status code and not on the body.
CannedResponse status_response(int code) {
    CannedResponse response;
    response.status = code;
    response.body = "<html>error</html>";
    return response;
}

// A 302 whose Location header is the only thing the client gets to follow.
CannedResponse redirect(const QByteArray& location) {
    CannedResponse response;
    response.status = 302;
    response.headers = {{"Location", location}};
    return response;
}

CannedResponse body_response(const QByteArray& body, CannedResponse::Framing framing) {
    CannedResponse response;
    response.body = body;
    response.framing = framing;
    return response;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// QByteArray::toHex gives lowercase hex, the form compared with installer_sha256.
QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class UpdateCheck : public ::testing::Test {
protected:
    test::TempHome home;
    // Members are built in the order they are declared, so home exists before service uses it.
    UpdateService service{home};

    // Checks from version 1.0.0, below the published 1.1.0.
    QString check_error() {
        try {
            check_for_app_update(QStringLiteral("1.0.0"), service.config);
            return QStringLiteral("no error");
        } catch (const Error& error) {
            return error.message();
        }
    }
};

TEST_F(UpdateCheck, ReadsTheSignedManifest) {
    service.publish(UpdateService::manifest());
    const UpdateInfo info = check_for_app_update(QStringLiteral("1.0.0"), service.config);
    EXPECT_EQ(info.latest_version, QStringLiteral("1.1.0"));
    EXPECT_TRUE(info.update_available);
    EXPECT_EQ(info.installer_sha256, sha256_hex(test::sample_installer()));

    const auto requests = service.server->requests();
    // Exactly two requests: the manifest first, then its signature, each with its own Accept
    // header.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, MANIFEST_PATH);
    EXPECT_EQ(requests[0].headers.value("accept"), "application/json");
    EXPECT_EQ(requests[1].target, SIGNATURE_PATH);
    EXPECT_EQ(requests[1].headers.value("accept"), "text/plain");
    for (const auto& request : requests) {
        // The User-Agent carries the version that was checked from.
        EXPECT_EQ(request.headers.value("user-agent"), "Quillbrook-Linux/1.0.0");
        // The Host header names the update host although the server listens on loopback; the
        // config sends that host to the loopback port.
        EXPECT_EQ(request.headers.value("host"), "updates.test");
    }
    EXPECT_TRUE(QDir(update_cache_folder()).isEmpty()) << "a check leaves nothing behind";
}

TEST_F(UpdateCheck, ServiceFailuresBecomeSentencesAboutTheService) {
    service.publish(UpdateService::manifest());
    struct Case {
        QByteArray path;
        int status;
        QString message;
    };
    // A 404 reads as "not published yet" and any other failing status quotes its code, for the
    // manifest and the signature alike.
    const Case cases[] = {
        {MANIFEST_PATH, 404, QStringLiteral("The Quillbrook update service is not published yet.")},
        {MANIFEST_PATH, 500, QStringLiteral("The Quillbrook update service returned HTTP 500.")},
        {SIGNATURE_PATH, 404, QStringLiteral("The Quillbrook update service is not published yet.")},
        {SIGNATURE_PATH, 503, QStringLiteral("The Quillbrook update service returned HTTP 503.")},
    };
    for (const Case& c : cases) {
        service.publish(UpdateService::manifest());
        // Replaces the answer for one path only, so the other file is still served normally.
        service.server->set_response(c.path, status_response(c.status));
        EXPECT_EQ(check_error(), c.message) << c.path.toStdString() << ' ' << c.status;
    }

    // Nobody listening, and a server that hangs up without an answer.
    service.config.loopback_port = 1;
    EXPECT_EQ(check_error(), CANT_REACH);
    // The real port is restored, so only the hang-up below makes the next check fail.
    service.config.loopback_port = service.server->port();
    CannedResponse hang_up;
    hang_up.hang_up = true;
    service.server->set_response(MANIFEST_PATH, hang_up);
    // A connection closed without an answer reads the same as no connection at all.
    EXPECT_EQ(check_error(), CANT_REACH);
}

TEST_F(UpdateCheck, ATricklingServerRunsIntoTheTimeout) {
    service.publish(UpdateService::manifest());
    CannedResponse trickle = body_response(UpdateService::to_bytes(UpdateService::manifest()),
                                           CannedResponse::Framing::ContentLength);
    trickle.trickle = std::chrono::milliseconds(1000);
    service.server->set_response(MANIFEST_PATH, trickle);
    // 2000 ms is the limit for the whole body. Each trickled piece arrives within it, but the body
    // as a whole does not.
    service.config.manifest_timeout = std::chrono::milliseconds(2000);
    const auto start = Clock::now();
    try {
        check_for_app_update(QStringLiteral("1.0.0"), service.config);
        ADD_FAILURE() << "a trickle must not pass";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), CANT_REACH);
        // The message stays the same for every failed connection, while the transport's own reason
        // goes into details().
        EXPECT_FALSE(error.details().isEmpty()) << "the transport's reason stays in the details";
    }
    EXPECT_LT(seconds_since(start), 8.0);
}

TEST_F(UpdateCheck, RedirectsAreCheckedBeforeTheyAreFollowed) {
    service.publish(UpdateService::manifest());
    service.server->set_response("/elsewhere/linux.json",
                                 body_response("{}", CannedResponse::Framing::ContentLength));
    // Refused: another host, plain http, a port other than the default, and user info in the
    // address.
    const char* const refused[] = {
        "https://evil.test/elsewhere/linux.json",
        "http://updates.test/elsewhere/linux.json",
        "https://updates.test:8443/elsewhere/linux.json",
        "https://user@updates.test/elsewhere/linux.json",
    };
    service.config.manifest_url = QStringLiteral("https://updates.test/start.json");
    for (const char* location : refused) {
        service.server->set_response("/start.json", redirect(location));
        EXPECT_EQ(check_error(), QStringLiteral("update redirect URL is not trusted.")) << location;
    }
    service.server->set_response("/start.json",
                                 redirect("https://www.updates.test/elsewhere/linux.json#frag"));
    EXPECT_EQ(check_error(), QStringLiteral("update redirect URL must not contain a fragment."));
    // Every refusal came before the target was requested.
    EXPECT_EQ(service.server->count("/elsewhere/linux.json"), 0) << "no refused target was ever requested";

    // A trusted target is followed.
    service.server->set_response("/start.json", redirect("https://www.updates.test/updates/linux.json"));
    // The www host is trusted, so this redirect is followed and the check succeeds.
    EXPECT_EQ(check_error(), QStringLiteral("no error"));

    service.config.manifest_url = QStringLiteral("https://evil.test/updates/linux.json");
    // The starting address is checked just as the redirect targets are.
    EXPECT_EQ(check_error(), QStringLiteral("update URL is not trusted."));
}

TEST_F(UpdateCheck, SizeLimitsComeBeforeTheSignature) {
    // 65,537 bytes, announced or not, and a signature file over 16 KiB.
    const QByteArray big(UPDATE_MAX_BYTES + 1, ' ');
    for (const auto framing : {CannedResponse::Framing::ContentLength, CannedResponse::Framing::UntilClose,
                               CannedResponse::Framing::Chunked}) {
        service.publish(UpdateService::manifest());
        service.server->set_response(MANIFEST_PATH, body_response(big, framing));
        EXPECT_EQ(check_error(), TOO_LARGE_MANIFEST);
    }
    // The manifest is refused before its signature is fetched.
    EXPECT_EQ(service.server->count(SIGNATURE_PATH), 0);

    service.publish(UpdateService::manifest());
    service.server->set_response(
        SIGNATURE_PATH,
        body_response(QByteArray(UPDATE_SIGNATURE_MAX_BYTES + 1, 'A'), CannedResponse::Framing::Chunked));
    // An oversized signature gives the same message as an oversized manifest.
    EXPECT_EQ(check_error(), TOO_LARGE_MANIFEST);

    // Exactly at the limit is read, and then judged by its signature.
    QByteArray padded = UpdateService::to_bytes(UpdateService::manifest());
    // Padded with newlines to exactly UPDATE_MAX_BYTES, so the limit itself is allowed and the
    // padded bytes must still pass the signature check.
    padded += QByteArray(UPDATE_MAX_BYTES - padded.size(), '\n');
    service.publish_bytes(padded);
    EXPECT_EQ(check_error(), QStringLiteral("no error"));
}

TEST_F(UpdateCheck, SignatureAndManifestRefusals) {
    const QByteArray bytes = UpdateService::to_bytes(UpdateService::manifest());
    const QByteArray raw_signature = test::sign_sha256(UpdateService::key().private_pem, bytes);
    struct Case {
        const char* what;
        QByteArray manifest;
        QByteArray signature;
        QString message;
    };
    Json extra = UpdateService::manifest();
    extra["channel"] = "stable";
    // Base64 on one line with no breaks is accepted. The last case has a valid signature, by its
    // name, and still fails, because the manifest has a key the check does not know.
    const std::vector<Case> cases = {
        {"signature over other bytes", bytes, UpdateService::sign(bytes + " "),
         QStringLiteral("The update manifest signature could not be verified.")},
        {"128-byte signature", bytes, QByteArray(128, 'x').toBase64(),
         QStringLiteral("The update manifest signature could not be verified.")},
        {"one line, no breaks", bytes, raw_signature.toBase64(), QStringLiteral("no error")},
        {"extra key, signed", UpdateService::to_bytes(extra), QByteArray(),
         QStringLiteral("The update manifest contains unsupported fields.")},
    };
    for (const Case& c : cases) {
        service.publish_bytes(c.manifest, c.signature);
        EXPECT_EQ(check_error(), c.message) << c.what;
    }
}

class InstallerDownload : public UpdateCheck {
protected:
    QStringList statuses;
    UpdateInfo info;

    void SetUp() override {
        service.serve_installer(INSTALLER_PATH, test::sample_installer());
        service.publish(UpdateService::manifest());
        // The digest and address come from a real check, as in the program.
        info = check_for_app_update(QStringLiteral("1.0.0"), service.config);
    }

    // Publishes these installer bytes and sets the digest the download expects.
    void serve(const QByteArray& bytes,
               CannedResponse::Framing framing = CannedResponse::Framing::ContentLength) {
        service.server->set_response(INSTALLER_PATH, body_response(bytes, framing));
        // The expected digest follows the new bytes, so the download verifies unless a case
        // changes one of them afterwards.
        info.installer_sha256 = sha256_hex(bytes);
    }

    QString download() {
        // Cleared on each call, so statuses holds one download's lines only.
        statuses.clear();
        return download_verified_installer(
            info, QStringLiteral("1.0.0"), [this](const QString& text) { statuses << text; }, service.config);
    }

    QString download_error() {
        try {
            download();
            return QStringLiteral("no error");
        } catch (const Error& error) {
            return error.message();
        }
    }

    QStringList cache_files() const {
        // Hidden files count too, so a leftover partial file shows up.
        return QDir(update_cache_folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(InstallerDownload, KeepsAVerifiedInstallerUnderItsName) {
    const QString path = download();
    // Kept under the file name from the installer's address, inside the update cache folder.
    EXPECT_EQ(path, update_cache_folder() + QStringLiteral("/Quillbrook-1.1.0-amd64.deb"));
    // The cache folder lies inside the test's home.
    EXPECT_EQ(QDir::cleanPath(update_cache_folder()),
              QDir::cleanPath(home.file(QStringLiteral("AppData/Local/Vellmore Apps/Quillbrook/Updates"))));
    EXPECT_EQ(test::read_file(path), test::sample_installer());
    // Only the final file remains; no partial file is left.
    EXPECT_EQ(cache_files(), QStringList{QStringLiteral("Quillbrook-1.1.0-amd64.deb")});
    // A file under 1 MiB gives a single progress line at 99%, then the verified line.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Downloading Quillbrook 1.1.0... 99%"),
                                     QStringLiteral("Update installer verified.")}));
    const auto request = service.server->requests().back();
    EXPECT_EQ(request.target, INSTALLER_PATH);
    EXPECT_EQ(request.headers.value("accept"), "application/octet-stream");
    EXPECT_EQ(request.headers.value("user-agent"), "Quillbrook-Linux/1.0.0");

    // A later download of the same name replaces it.
    const QByteArray newer = test::sample_installer() + "rebuilt";
    // Same file name with new bytes: the earlier file is replaced.
    serve(newer);
    EXPECT_EQ(download(), path);
    EXPECT_EQ(test::read_file(path), newer);
}

TEST_F(InstallerDownload, ProgressComesInWholeMebibyteChunks) {
    // 2,621,440 bytes. With a known length, progress is reported after each whole MiB: 1/2.5 =
    // 40%, 2/2.5 = 80%, and at the end 99%, never 100%.
    QByteArray big(5 * 1048576 / 2, '\0'); // 2.5 MiB
    for (qsizetype i = 0; i < big.size(); ++i) {
        // Varied bytes instead of all zeros.
        big[i] = static_cast<char>(i * 7);
    }
    serve(big);
    download();
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Downloading Quillbrook 1.1.0... 40%"),
                                     QStringLiteral("Downloading Quillbrook 1.1.0... 80%"),
                                     QStringLiteral("Downloading Quillbrook 1.1.0... 99%"),
                                     QStringLiteral("Update installer verified.")}));
    // Chunked sends no length, so whole mebibytes are counted: 1 MB, 2 MB, and at the end the
    // whole 2.5 MiB, shown rounded down as 2 MB.
    serve(big, CannedResponse::Framing::Chunked);
    download();
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Downloading Quillbrook 1.1.0... 1 MB"),
                                     QStringLiteral("Downloading Quillbrook 1.1.0... 2 MB"),
                                     QStringLiteral("Downloading Quillbrook 1.1.0... 2 MB"),
                                     QStringLiteral("Update installer verified.")}));
    // A length that is not a number gives the plain form (the transport itself refuses such answers).
    EXPECT_EQ(_installer_progress_text(QStringLiteral("1.1.0"), 5, QByteArray("lots")),
              QStringLiteral("Downloading Quillbrook 1.1.0..."));
    // A length of 0 gives 99%, not a division by zero.
    EXPECT_EQ(_installer_progress_text(QStringLiteral("1.1.0"), 5, QByteArray("0")),
              QStringLiteral("Downloading Quillbrook 1.1.0... 99%"));
}

TEST_F(InstallerDownload, FileNameComesFromTheAddressOnlyWhenItIsAPlainPackageName) {
    const UpdateConfig& c = service.config;
    struct Case {
        const char* url;
        const char* version;
        const char* name;
    };
    // The name in the address is kept only when it ends in .deb in any case: "qb%2B1.DEB" stays
    // percent-encoded and loses its query. Otherwise the name is built from the version, and in it
    // "../../1.2 beta" turns each slash and space into "_" while the dots stay.
    const Case cases[] = {
        {"https://updates.test/files/Quillbrook-1.1.0-amd64.deb", "1.1.0", "Quillbrook-1.1.0-amd64.deb"},
        {"https://updates.test/files/qb%2B1.DEB?token=1", "1.1.0", "qb%2B1.DEB"},
        {"https://updates.test/download", "1.1.0", "Quillbrook-1.1.0-amd64.deb"},
        {"https://updates.test/files/", "1.2", "Quillbrook-1.2-amd64.deb"},
        {"https://updates.test/files/setup.exe", "1.2", "Quillbrook-1.2-amd64.deb"},
        {"https://updates.test/files/.deb", "1.2", "Quillbrook-1.2-amd64.deb"},
        {"https://updates.test/files/Quillbr\xc3\xb6k.deb", "1.2", "Quillbrook-1.2-amd64.deb"},
        {"https://updates.test/download", "../../1.2 beta", "Quillbrook-.._.._1.2_beta-amd64.deb"},
    };
    for (const Case& cs : cases) {
        EXPECT_EQ(_installer_file_name(QString::fromUtf8(cs.url), QString::fromUtf8(cs.version), c),
                  QString::fromUtf8(cs.name))
            << cs.url << ' ' << cs.version;
    }

    service.server->set_response(
        "/download", body_response(test::sample_installer(), CannedResponse::Framing::ContentLength));
    // An address with no usable file name; the download must use the name built from the version.
    info.installer_url = QStringLiteral("https://updates.test/download");
    EXPECT_TRUE(download().endsWith(QStringLiteral("/Quillbrook-1.1.0-amd64.deb")));
}

TEST_F(InstallerDownload, RefusedDownloadsLeaveNoFile) {
    const QString earlier = update_cache_folder() + QStringLiteral("/Quillbrook-1.0.5-amd64.deb");
    // A kept installer of another version, which no failed download may touch.
    test::write_file(earlier, "an installer verified earlier");
    // A leftover partial file under the new name; after the first failed case it must be gone.
    test::write_file(update_cache_folder() + QStringLiteral("/Quillbrook-1.1.0-amd64.deb.download"),
                     "left over");

    QByteArray flipped = test::sample_installer();
    flipped[100] = static_cast<char>(flipped[100] ^ 0x01);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        {"one bit off",
         [&] {
             serve(test::sample_installer());
             // serve set the digest of the intact bytes; the response is then swapped for the
             // flipped ones.
             service.server->set_response(INSTALLER_PATH,
                                          body_response(flipped, CannedResponse::Framing::ContentLength));
         },
         QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened.")},
        {"empty", [&] { serve(QByteArray("")); }, QStringLiteral("The update installer download was empty.")},
        {"announces 700 MiB",
         [&] {
             CannedResponse response = body_response("x", CannedResponse::Framing::ContentLength);
             // The announced length is over the cap, and the body stalls for 30 s after 0 bytes,
             // so failing within 10 s shows that the header alone was refused.
             response.declared_length = 700LL * 1048576;
             response.stall_after_bytes = 0;
             response.stall = std::chrono::seconds(30);
             service.server->set_response(INSTALLER_PATH, response);
         },
         TOO_LARGE_INSTALLER},
        {"404", [&] { service.server->set_response(INSTALLER_PATH, status_response(404)); },
         QStringLiteral("The update installer could not be downloaded: the server answered with HTTP 404.")},
        {"redirect elsewhere",
         [&] { service.server->set_response(INSTALLER_PATH, redirect("https://evil.test/x.deb")); },
         QStringLiteral("update redirect URL is not trusted.")},
        {"untrusted installer address",
         [&] {
             serve(test::sample_installer());
             info.installer_url =
                 QStringLiteral("https://updates.test:8443/files/Quillbrook-1.1.0-amd64.deb");
         },
         QStringLiteral("installer URL is not trusted.")},
        {"no digest",
         [&] {
             info = check_for_app_update(QStringLiteral("1.0.0"), service.config);
             info.installer_sha256.clear();
         },
         QStringLiteral("This update is not installable automatically because its signed manifest does not "
                        "include a valid installer SHA-256.")},
    };
    for (const Case& c : cases) {
        // A fresh result for each case undoes what the previous case changed.
        info = check_for_app_update(QStringLiteral("1.0.0"), service.config);
        c.arrange();
        const auto start = Clock::now();
        EXPECT_EQ(download_error(), c.message) << c.what;
        EXPECT_LT(seconds_since(start), 10.0) << c.what;
        // Only the earlier installer remains, whatever the failure.
        EXPECT_EQ(cache_files(), QStringList{QStringLiteral("Quillbrook-1.0.5-amd64.deb")}) << c.what;
    }
    EXPECT_EQ(test::read_file(earlier), "an installer verified earlier");
    // The redirect to the other host was never followed.
    EXPECT_EQ(service.server->count("/x.deb"), 0);
}

// Two windows may download the same installer at once. Here a second download, of a damaged copy under
// the same file name, starts and fails while the first is halfway: the first still keeps exactly its own
// verified bytes, and the partial files of interrupted downloads go while another process's stays.
TEST_F(InstallerDownload, DownloadsInTwoWindowsNeverTouchEachOthersFiles) {
    QByteArray big(5 * 1048576 / 2, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 13);
    }
    serve(big);
    QByteArray damaged = big;
    // Same file name as the good copy, served from another path, with one bit changed.
    damaged[7] = static_cast<char>(damaged[7] ^ 0x01);
    service.server->set_response("/elsewhere/Quillbrook-1.1.0-amd64.deb",
                                 body_response(damaged, CannedResponse::Framing::ContentLength));
    UpdateInfo other = info;
    other.installer_url = QStringLiteral("https://updates.test/elsewhere/Quillbrook-1.1.0-amd64.deb");

    const QString folder = update_cache_folder();
    const QString killed = QStringLiteral("Quillbrook-1.1.0-amd64.deb.999999-1f.download");
    // Partial names carry a process id before the dash. This one uses the test's parent process,
    // which is running, so it has to stay; the other has to be removed.
    const QString live = QStringLiteral("Quillbrook-1.1.0-amd64.deb.%1-2e.download").arg(::getppid());
    test::write_file(folder + u'/' + killed, "left by a killed download");
    test::write_file(folder + u'/' + live, "another window's download in progress");

    QString second_window;
    const QString path = download_verified_installer(
        info, QStringLiteral("1.0.0"),
        [&](const QString&) {
            // The first progress line comes after 1 MiB of 2.5, so the second download runs, and
            // fails, while the first is halfway. The guard makes it run only once.
            if (second_window.isEmpty()) {
                try {
                    download_verified_installer(other, QStringLiteral("1.0.0"), {}, service.config);
                    second_window = QStringLiteral("no error");
                } catch (const Error& error) {
                    second_window = error.message();
                }
            }
        },
        service.config);
    EXPECT_EQ(second_window,
              QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
    EXPECT_EQ(test::read_file(path), big);
    // Only the verified file and the running process's partial remain.
    EXPECT_EQ(cache_files(), (QStringList{QStringLiteral("Quillbrook-1.1.0-amd64.deb"), live}));

    // Right before it is handed on, the file is checked against the signed digest again.
    EXPECT_NO_THROW(verify_installer_file(path, info.installer_sha256));
    test::write_file(path, damaged);
    EXPECT_EQ(test::failure_of([&] { verify_installer_file(path, info.installer_sha256); }),
              QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
    QFile::remove(path);
    EXPECT_EQ(test::failure_of([&] { verify_installer_file(path, info.installer_sha256); }),
              QStringLiteral("The downloaded installer failed SHA-256 verification and was not opened."));
}

TEST_F(InstallerDownload, BodiesPastTheCapAndTricklesAreCutOff) {
    // A smaller cap stands in for 600 MiB; the shipped cap is the constant.
    EXPECT_EQ(update_config().installer_max_bytes, UPDATE_INSTALLER_MAX_BYTES);
    EXPECT_EQ(UPDATE_INSTALLER_MAX_BYTES, 600LL * 1048576);
    service.config.installer_max_bytes = 3 * 1048576;
    // 4 MiB with no length announced, so only counting while reading can catch it.
    const QByteArray endless(4 * 1048576, 'q');
    for (const auto framing : {CannedResponse::Framing::UntilClose, CannedResponse::Framing::Chunked}) {
        serve(endless, framing);
        EXPECT_EQ(download_error(), TOO_LARGE_INSTALLER);
        // Three whole mebibytes were reported before the fourth went over the 3 MiB cap.
        EXPECT_EQ(statuses.size(), 3) << "three whole chunks were taken before the fourth went over";
        EXPECT_TRUE(cache_files().isEmpty());
    }

    CannedResponse trickle = body_response(test::sample_installer(), CannedResponse::Framing::ContentLength);
    trickle.trickle = std::chrono::milliseconds(1000);
    service.server->set_response(INSTALLER_PATH, trickle);
    // 2000 ms for the whole installer, too short for the trickled body; it fails within 10 s and
    // leaves nothing.
    service.config.installer_timeout = std::chrono::milliseconds(2000);
    const auto start = Clock::now();
    EXPECT_EQ(download_error(), QStringLiteral("The download timed out before it was complete."));
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_TRUE(cache_files().isEmpty());
}

} // namespace
} // namespace qb
