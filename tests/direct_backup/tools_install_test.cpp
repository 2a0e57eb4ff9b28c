/*
 * Tests the backup-tools installers. install_pinned_tools reads release metadata from a local
 * HTTPS server, follows a redirect to the archive, compares its SHA-256 with the pinned digest and
 * copies a chosen set of files into tools_dir(). _archive_entry_path turns archive entry names
 * into relative paths or refuses them. install_backup_tools installs system packages through
 * pkexec and a package manager found on PATH, and the device-support helpers start or quote an
 * installer. Archives are built with libzip, the server answers canned responses keyed by request
 * path, and the pinned-install failure cases check that the live tools, staging, previous and
 * download folders are left as before.
 */
#include "common/error.h"
#include "direct_backup/apple_support.h"
#include "direct_backup/device_tools.h"
#include "direct_backup/runtime_folders.h"
#include "direct_backup/tools_archive.h"
#include "direct_backup/tools_install.h"
#include "support/failure_text.h"
#include "support/https_test_server.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <zip.h>

namespace qb {
namespace {

using test::CannedResponse;

// The tag, the asset and the three request paths must agree with config.repository and the URLs
// built in publish(), because the server matches requests on these exact paths.
const QString TAG = QStringLiteral("v20260920-74585f8");
const QString ASSET = QStringLiteral("libimobile-suite-latest_w64.zip");
const QByteArray RELEASE_PATH = "/repos/owner/limd/releases/tags/v20260920-74585f8";
const QByteArray DOWNLOAD_PATH =
    "/owner/limd/releases/download/v20260920-74585f8/libimobile-suite-latest_w64.zip";
const QByteArray STORAGE_PATH = "/release-assets/1234";
// Every entry in a made archive is stamped with this time. The install test checks that extracted
// files carry it.
const qint64 ENTRY_TIME = 1700000000;

struct ZipEntry {
    QString name;
    QByteArray content;
};

// A ZIP archive written with libzip, every entry dated ENTRY_TIME.
QByteArray make_zip(const test::TempHome& home, const std::vector<ZipEntry>& entries) {
    const QString path = home.file(QStringLiteral("made.zip"));
    // Removing the file first, together with ZIP_TRUNCATE, makes each call start from an empty
    // archive even when an earlier call left made.zip behind.
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    // libzip reads the buffers only when zip_close writes the archive, so each content is held in
    // keep until then. The final 0 in zip_source_buffer tells libzip not to free them.
    std::vector<QByteArray> keep;
    for (const ZipEntry& entry : entries) {
        keep.push_back(entry.content);
        zip_source_t* source = zip_source_buffer(archive, keep.back().constData(),
                                                 static_cast<zip_uint64_t>(keep.back().size()), 0);
        const zip_int64_t index =
            zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0) << entry.name.toStdString();
        // The mtime is set by the index that zip_file_add returned. A failed add returns -1, and
        // the EXPECT above reports it.
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), static_cast<time_t>(ENTRY_TIME), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    // The archive's bytes are returned so that a caller can serve them and hash them.
    return test::read_file(path);
}

// The list holds the four tools and two libraries whose extensions differ in case. It also holds
// an extra .EXE program, a DLL one folder deeper and a file in a sibling folder, so the install
// test can show exactly which entries are taken.
std::vector<ZipEntry> release_entries() {
    return {
        {QStringLiteral("suite/bin/idevicebackup2.exe"), "backup tool"},
        {QStringLiteral("suite/bin/idevice_id.exe"), "id tool"},
        {QStringLiteral("suite/bin/idevicepair.exe"), "pair tool"},
        {QStringLiteral("suite/bin/ideviceinfo.exe"), "info tool"},
        {QStringLiteral("suite/bin/libimobiledevice-1.0.dll"), "library"},
        {QStringLiteral("suite/bin/LIBPLIST.DLL"), "library"},
        {QStringLiteral("suite/bin/idevicescreenshot.EXE"), "another program"},
        {QStringLiteral("suite/bin/plugins/extra.dll"), "in a sub-folder"},
        {QStringLiteral("suite/docs/readme.txt"), "sibling folder"},
    };
}

// Only the body is set, so the other response fields keep their defaults.
CannedResponse ok(const QByteArray& body) {
    CannedResponse response;
    response.body = body;
    return response;
}

// The fixture holds one TLS identity covering the three host names the release flow visits, a
// server for them, and a config that points the installer at that server.
class ToolsServer : public ::testing::Test {
public:
    test::TempHome home;
    test::TlsIdentity tls =
        test::make_tls_identity({QStringLiteral("api.tools.test"), QStringLiteral("tools.test"),
                                 QStringLiteral("objects.tools.test")});
    std::unique_ptr<test::HttpsTestServer> server;
    ToolsReleaseConfig config;

    void SetUp() override {
        // TMPDIR is moved into the temporary home so that leftovers() sees any download folder the
        // installer creates and does not remove.
        home.set_env("TMPDIR", home.file(QStringLiteral("tmp")));
        QDir().mkpath(home.file(QStringLiteral("tmp")));
        server = std::make_unique<test::HttpsTestServer>(tls);
        config.tag = TAG;
        config.asset = ASSET;
        config.api_host = QStringLiteral("api.tools.test");
        config.web_host = QStringLiteral("tools.test");
        config.repository = QStringLiteral("owner/limd");
        // The test CA is written to the file named in ca_file, so the installer can check the
        // server's certificate for these host names.
        config.ca_file = home.file(QStringLiteral("ca.pem"));
        test::write_file(config.ca_file, tls.ca_pem);
        config.loopback_port = server->port();
        config.metadata_timeout = config.download_timeout = std::chrono::seconds(5);
    }

    // Publishes a release whose asset is `archive`; the download is redirected to storage, as the real
    // service does. The pinned digest is the archive's unless `digest` says otherwise.
    void publish(const QByteArray& archive, const QString& tag = TAG,
                 const QString& url = QStringLiteral("https://tools.test") +
                                      QString::fromLatin1(DOWNLOAD_PATH)) {
        // A second asset with a similar name is listed first, so the installer has to choose the
        // asset by its exact name, not by position.
        QJsonObject other{
            {QStringLiteral("name"), QStringLiteral("libimobile-suite-latest_w32.zip")},
            {QStringLiteral("browser_download_url"), QStringLiteral("https://tools.test/w32.zip")}};
        QJsonObject asset{{QStringLiteral("name"), ASSET}, {QStringLiteral("browser_download_url"), url}};
        const QJsonObject release{{QStringLiteral("tag_name"), tag},
                                  {QStringLiteral("assets"), QJsonArray{other, asset}}};
        // The metadata path answers with the release JSON, and the download path answers 302 to
        // the storage host. Only the storage path serves the archive, so a successful install
        // shows the redirect was followed.
        server->set_response(RELEASE_PATH, ok(QJsonDocument(release).toJson()));
        CannedResponse moved;
        moved.status = 302;
        moved.headers = {{"Location", "https://objects.tools.test" + STORAGE_PATH}};
        server->set_response(DOWNLOAD_PATH, moved);
        server->set_response(STORAGE_PATH, ok(archive));
        // Pinning the hash of the served archive makes a default publish pass verification. Cases
        // that change config.sha256 afterwards break that.
        config.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    }

    QString install_failure() {
        return test::failure_of([this] { install_pinned_tools(config); });
    }

    // Only files are listed, hidden ones included and sorted by name, so each comparison fixes the
    // exact set in the folder.
    QStringList tools_files() const {
        return QDir(tools_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Lists everything except . and .. in the test TMPDIR. An empty list means the installer
    // removed its download folder.
    QStringList leftovers() const {
        return QDir(home.file(QStringLiteral("tmp")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

TEST_F(ToolsServer, InstallsTheVerifiedReleaseAndKeepsThePreviousSet) {
    publish(make_zip(home, release_entries()));
    config.sha256 = config.sha256.toUpper(); // the pinned digest may be written in either case
    QStringList statuses;
    const InstallResult result = install_pinned_tools(config, [&](const QString& s) { statuses << s; });
    // Three status messages arrive in order, one for each stage: metadata, download, then the
    // verified install.
    EXPECT_EQ(statuses,
              (QStringList{QStringLiteral("Reading backup-tools release information..."),
                           QStringLiteral("Downloading libimobile-suite-latest_w64.zip..."),
                           QStringLiteral("Verified backup-tools SHA-256. Installing known-good tools...")}));
    EXPECT_EQ(result.release, TAG);
    // The result carries the pinned digest as configured, here in upper case.
    EXPECT_EQ(result.sha256, config.sha256);
    EXPECT_EQ(result.asset, ASSET);
    EXPECT_EQ(result.tools_dir, tools_dir());
    // The four tools and every library beside them; other programs and sub-folders stay out.
    EXPECT_EQ(tools_files(),
              (QStringList{QStringLiteral("LIBPLIST.DLL"), QStringLiteral("idevice_id.exe"),
                           QStringLiteral("idevicebackup2.exe"), QStringLiteral("ideviceinfo.exe"),
                           QStringLiteral("idevicepair.exe"), QStringLiteral("libimobiledevice-1.0.dll")}));
    // Extracted files keep the entry time that make_zip wrote, ENTRY_TIME, rather than the time of
    // extraction.
    EXPECT_EQ(QFileInfo(tools_dir() + QStringLiteral("/idevicepair.exe")).lastModified().toSecsSinceEpoch(),
              ENTRY_TIME);
    EXPECT_FALSE(QFileInfo::exists(runtime_root() + QStringLiteral("/tools.previous")))
        << "there was no earlier set";
    EXPECT_FALSE(QFileInfo::exists(runtime_root() + QStringLiteral("/tools.new")));
    EXPECT_EQ(leftovers(), QStringList()) << "the download folder is removed";

    const auto requests = server->requests();
    // At least three requests are made: metadata, the redirected download and the storage fetch.
    // Only the first two are checked for headers.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.value("user-agent"), QByteArray("Vellmore-Quillbrook/1.0.0"));
    EXPECT_EQ(requests[0].headers.value("accept"), QByteArray("application/vnd.github+json"));
    EXPECT_EQ(requests[1].headers.value("user-agent"), QByteArray("Vellmore-Quillbrook/1.0.0"));

    // The next install keeps this set as the previous one (replacing an older previous set).
    test::write_file(tools_dir() + QStringLiteral("/first-set.txt"), "1");
    // first-set.txt marks the current set and ancient.txt marks an older previous set. After the
    // second install, the first must sit in tools.previous and the second must be gone.
    test::write_file(runtime_root() + QStringLiteral("/tools.previous/ancient.txt"), "0");
    // The same config and published archive are used again, so this second install also succeeds.
    install_pinned_tools(config);
    EXPECT_TRUE(QFileInfo::exists(runtime_root() + QStringLiteral("/tools.previous/first-set.txt")));
    EXPECT_FALSE(QFileInfo::exists(runtime_root() + QStringLiteral("/tools.previous/ancient.txt")));
    EXPECT_FALSE(QFileInfo::exists(tools_dir() + QStringLiteral("/first-set.txt")));
}

TEST_F(ToolsServer, EveryFailureLeavesTheLiveToolsAlone) {
    struct Case {
        const char* name;
        std::function<void(ToolsServer&)> arrange;
        QString failure_start;
    };
    // Publishes an archive built from the given entries and pins its digest, so only the entry
    // names can make these cases fail.
    const auto archive_of = [](ToolsServer& t, std::vector<ZipEntry> entries) {
        t.publish(make_zip(t.home, entries));
    };
    const std::vector<Case> cases = {
        {"tag differs only in case",
         [&](ToolsServer& t) { t.publish(make_zip(t.home, release_entries()), TAG.toUpper()); },
         QStringLiteral(
             "Backup-tools release identity did not match the version approved for this Quillbrook "
             "release.")},
        {"asset missing",
         [&](ToolsServer& t) {
             // The real asset name is published, but the config asks for another name, so the
             // asset lookup fails.
             t.publish(make_zip(t.home, release_entries()));
             t.config.asset = QStringLiteral("libimobile-suite-v2_w64.zip");
         },
         QStringLiteral("The pinned backup-tools asset was not found: libimobile-suite-v2_w64.zip")},
        {"download on another host",
         [&](ToolsServer& t) {
             // The host name tools.test.evil begins with the expected tools.test and must still be
             // refused.
             t.publish(make_zip(t.home, release_entries()), TAG,
                       QStringLiteral("https://tools.test.evil/x.zip"));
         },
         QStringLiteral("Unexpected backup-tools download URL.")},
        {"digest mismatch",
         [&](ToolsServer& t) {
             t.publish(make_zip(t.home, release_entries()));
             t.config.sha256 = QString(64, QLatin1Char('0'));
         },
         QStringLiteral(
             "Backup-tools security verification failed. The downloaded file did not match the SHA-256 "
             "approved for this Quillbrook release. The existing known-good tools were left unchanged.")},
        {"entry climbing out",
         [&](ToolsServer& t) {
             auto entries = release_entries();
             // The entry climbs two levels above the archive root. After each case, evil.dll must
             // not exist in the temporary home.
             entries.push_back({QStringLiteral("suite/../../evil.dll"), "evil"});
             archive_of(t, entries);
         },
         QStringLiteral("Unsafe path found in backup-tools archive.")},
        {"entry climbing out the Windows way",
         [&](ToolsServer& t) {
             auto entries = release_entries();
             entries.push_back({QStringLiteral("..\\evil.dll"), "evil"});
             archive_of(t, entries);
         },
         QStringLiteral("Unsafe path found in backup-tools archive.")},
        {"no backup tool",
         [&](ToolsServer& t) {
             // Only idevice_id.exe is present. The missing backup tool is reported with its own
             // message, not the incomplete-set one.
             archive_of(t, {{QStringLiteral("bin/idevice_id.exe"), "x"}});
         },
         QStringLiteral("idevicebackup2.exe was not found in the downloaded backup-tools release.")},
        {"incomplete set",
         [&](ToolsServer& t) {
             // Two of the four tools are present. The expected start ends at the first missing
             // name, so more names may follow it.
             archive_of(t, {{QStringLiteral("bin/idevicebackup2.exe"), "x"},
                            {QStringLiteral("bin/idevice_id.exe"), "x"}});
         },
         QStringLiteral(
             "Verified backup-tools package was incomplete. Existing tools were left unchanged. Missing: "
             "idevicepair.exe")},
        {"not a ZIP archive", [&](ToolsServer& t) { t.publish("this is not an archive"); },
         QStringLiteral("The backup-tools archive could not be read:")},
        {"metadata server error",
         [&](ToolsServer& t) {
             // The release is published first, and then its metadata path is replaced by an HTTP
             // 500, so the install fails at the first request.
             t.publish(make_zip(t.home, release_entries()));
             CannedResponse failed;
             failed.status = 500;
             t.server->set_response(RELEASE_PATH, failed);
         },
         QStringLiteral("The server answered with HTTP 500.")},
        {"no approved digest in this build",
         [&](ToolsServer& t) {
             t.publish(make_zip(t.home, release_entries()));
             t.config.sha256.clear();
         },
         QStringLiteral("This build of Quillbrook has no approved backup-tools release")},
    };
    // Each case starts from the pinned config and a single known-good tool, so no case depends on
    // changes made by another.
    const ToolsReleaseConfig pinned = config;
    for (const Case& c : cases) {
        config = pinned;
        test::write_file(tools_dir() + QStringLiteral("/idevicebackup2.exe"), "known good");
        c.arrange(*this);
        // startsWith lets the full message carry more detail, such as the archive reader's own
        // error after the colon.
        EXPECT_TRUE(install_failure().startsWith(c.failure_start))
            << c.name << ": " << install_failure().toStdString();
        EXPECT_EQ(tools_files(), QStringList{QStringLiteral("idevicebackup2.exe")}) << c.name;
        EXPECT_EQ(test::read_file(tools_dir() + QStringLiteral("/idevicebackup2.exe")),
                  QByteArray("known good"));
        // After any failure, neither the staging folder nor a previous set may remain, and the
        // download folder must be gone too.
        EXPECT_FALSE(QFileInfo::exists(runtime_root() + QStringLiteral("/tools.new"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(runtime_root() + QStringLiteral("/tools.previous"))) << c.name;
        EXPECT_EQ(leftovers(), QStringList()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("evil.dll")))) << c.name;
    }
}

TEST(ToolsArchive, EntryNamesResolveInsideTheFolder) {
    struct Case {
        const char* name;
        const char* path; // empty: refused
    };
    // Backslashes become slashes, . and inner .. are folded away, and a trailing slash is dropped.
    // Any name that climbs above the root, is absolute or a UNC path, carries a drive letter, or
    // contains a colon is refused.
    const std::vector<Case> cases = {
        {"bin/idevicebackup2.exe", "bin/idevicebackup2.exe"},
        {"bin\\lib.dll", "bin/lib.dll"},
        {"./a/../b.dll", "b.dll"},
        {"bin/", "bin"},
        {"../evil.dll", ""},
        {"a/../../evil.dll", ""},
        {"..\\evil.dll", ""},
        {"/etc/evil", ""},
        {"\\\\server\\share\\evil", ""},
        {"C:evil.dll", ""},
        {"C:\\Windows\\evil.dll", ""},
        {"tool.exe:stream", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_archive_entry_path(QString::fromLatin1(c.name)), QString::fromLatin1(c.path)) << c.name;
    }
}

// A fake pkexec (runs what it is given, or refuses) and a fake package manager on the search path.
QString install_package_fakes(test::TempHome& home, const char* manager, const QByteArray& pkexec_body,
                              const QByteArray& manager_body) {
    const QString bin = home.file(QStringLiteral("bin"));
    // Each script gets a shebang and owner execute permission. PATH is then set to this folder
    // alone, so only these two commands can be found.
    const auto script = [&](const QString& name, const QByteArray& body) {
        test::write_file(bin + QLatin1Char('/') + name, "#!/bin/sh\n" + body);
        QFile::setPermissions(bin + QLatin1Char('/') + name,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    script(QStringLiteral("pkexec"), pkexec_body);
    script(QLatin1String(manager), manager_body);
    home.set_env("PATH", bin);
    return bin;
}

// The package manager's stand-in: records the arguments of each call and puts small device tools on the
// path.
QByteArray manager_installing_tools(const test::TempHome& home) {
    // Each call appends its arguments as one line to manager.args. It then writes four scripts
    // into bin that print their own name and 1.4.0. chmod is called by its absolute path because
    // PATH holds only bin.
    const QByteArray bin = home.file(QStringLiteral("bin")).toUtf8();
    return "echo \"$@\" >> '" + home.file(QStringLiteral("manager.args")).toUtf8() + "'\n" +
           "for t in idevicebackup2 idevice_id idevicepair ideviceinfo; do\n"
           "  printf '#!/bin/sh\\necho \"%s 1.4.0\"\\n' \"$t\" > '" +
           bin + "'/$t; /bin/chmod +x '" + bin +
           "'/$t\n"
           "done\n";
}

TEST(SystemPackages, InstallsTheToolsThroughPkexecAndThePackageManager) {
    // apt-get installs from the package lists it has, which may be stale: they are refreshed first,
    // under the same administrator prompt (the fake pkexec is called once). dnf refreshes by itself.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"apt-get", "update\ninstall -y libimobiledevice-utils usbmuxd\n"},
        {"dnf", "install -y libimobiledevice-utils usbmuxd\n"}};
    // Each manager gets its own TempHome, so files and PATH from one pass do not reach the next.
    for (const auto& [manager, calls] : cases) {
        test::TempHome home;
        const QString prompts = home.file(QStringLiteral("pkexec.calls"));
        // The pkexec script appends one x per call and then runs its arguments, so the prompts
        // file counts the administrator prompts.
        const QString bin =
            install_package_fakes(home, manager, "echo x >> '" + prompts.toUtf8() + "'\nexec \"$@\"\n",
                                  manager_installing_tools(home));
        // Before the install, PATH holds no device tools, so tools_ready() is false.
        EXPECT_FALSE(tools_ready());
        QStringList statuses;
        const InstallResult result = install_backup_tools([&](const QString& s) { statuses << s; });
        EXPECT_EQ(test::read_file(home.file(QStringLiteral("manager.args"))), calls) << manager;
        EXPECT_EQ(test::read_file(prompts), QByteArray("x\n")) << manager;
        EXPECT_EQ(statuses.size(), 1);
        EXPECT_TRUE(tools_ready());
        // The release equals the version that the written tool scripts print, and tools_dir is the
        // PATH folder they were written to.
        EXPECT_EQ(result.release, QStringLiteral("1.4.0"));
        EXPECT_EQ(result.tools_dir, bin);
    }
}

TEST(SystemPackages, FailuresNameTheCommandToRunByHand) {
    struct Case {
        const char* name;
        bool fakes;
        QByteArray pkexec;
        QByteArray manager;
        QString failure;
    };
    const QString by_hand =
        QStringLiteral("sudo apt-get update && sudo apt-get install libimobiledevice-utils usbmuxd");
    // Exit 126 from pkexec is read as refused permission, and the manager's error output is quoted
    // in its message. A manager that succeeds but produces no tools gets a message without the
    // commands to run by hand.
    const std::vector<Case> cases = {
        {"no pkexec or package manager",
         false,
         {},
         {},
         QStringLiteral(
             "Quillbrook cannot install system packages on this computer; install them yourself with: ") +
             by_hand},
        {"permission refused", true, "exit 126\n", "exit 0\n",
         QStringLiteral(
             "Administrator permission was not granted, so nothing was installed; install the packages "
             "yourself with: ") +
             by_hand},
        {"package manager fails", true, "exec \"$@\"\n",
         "echo 'E: Unable to locate package usbmuxd' >&2\nexit 100\n",
         QStringLiteral(
             "The package installation failed (E: Unable to locate package usbmuxd); install the packages "
             "yourself with: ") +
             by_hand},
        {"installed, but no tools appear", true, "exec \"$@\"\n", "exit 0\n",
         QStringLiteral(
             "The packages were installed, but the iPhone backup tools were still not found on the search "
             "path; open a new session and check again.")},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        if (c.fakes) {
            install_package_fakes(home, "apt-get", c.pkexec, c.manager);
        } else {
            // PATH names a folder that is never created, so neither pkexec nor a package manager
            // can be found.
            home.set_env("PATH", home.file(QStringLiteral("empty")));
        }
        EXPECT_EQ(test::failure_of([] { install_backup_tools(); }), c.failure) << c.name;
    }
}

TEST(AppleSupport, StartsTheServiceInstallAndQuotesWinget) {
    test::TempHome home;
    // With nothing on PATH, no installer is available, and the launch throws a message that gives
    // the command to run by hand.
    home.set_env("PATH", home.file(QStringLiteral("empty")));
    EXPECT_FALSE(apple_support_installer_available());
    try {
        launch_apple_support_install();
        ADD_FAILURE() << "started without an installer";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Quillbrook cannot install system packages on this computer; install "
                                 "Apple device support yourself with: sudo apt-get update && sudo apt-get "
                                 "install usbmuxd"));
    }

    // The manager script records its arguments and exits 3, so the installer's own exit code can
    // be told apart from 0.
    install_package_fakes(home, "apt-get", "exec \"$@\"\n",
                          "echo \"$@\" >> '" + home.file(QStringLiteral("manager.args")).toUtf8() +
                              "'\nexit 3\n");
    EXPECT_TRUE(apple_support_installer_available());
    // The returned process is already started. The test waits on it and reads its exit code.
    const std::unique_ptr<QProcess> process = launch_apple_support_install();
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 3) << "the caller reports the installer's own code";
    // The update and the install arrive as two separate calls to the manager.
    EXPECT_EQ(test::read_file(home.file(QStringLiteral("manager.args"))),
              QByteArray("update\ninstall -y usbmuxd\n"));

    // Windows: winget found under LOCALAPPDATA, and passed to PowerShell with its quote doubled.
    EXPECT_EQ(_find_winget(), std::nullopt);
    const QString winget =
        qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/Microsoft/WindowsApps/winget.exe");
    // Any file at that path is enough for the lookup to return it.
    test::write_file(winget, "x");
    EXPECT_EQ(_find_winget(), std::optional<QString>(winget));
    // Its exit code is winget's own: PowerShell alone would end with 0 after Start-Process -Wait.
    EXPECT_EQ(
        _apple_support_install_command(QStringLiteral("C:\\Users\\O'Neil\\winget.exe")),
        QStringLiteral("$installer = Start-Process -FilePath 'C:\\Users\\O''Neil\\winget.exe' -ArgumentList "
                       "@('install','--id','Apple.AppleMobileDeviceSupport','--exact','--silent',"
                       "'--accept-package-agreements','--accept-source-agreements') -Verb RunAs -Wait "
                       "-PassThru -ErrorAction Stop; exit $installer.ExitCode"));
}

} // namespace
} // namespace qb
