/*
 * Tests backup discovery: inspect_backup turning a folder's property lists into a BackupInfo with
 * field-by-field fallbacks, the encryption and format probes, scan_backups walking roots two
 * levels deep, and the time conversions and display forms used for backup dates. Each test builds
 * folders under a temporary home with write_fake_backup, often overwriting single property lists
 * with damaged or hostile bytes, then checks what the discovery functions report. Scan tests also
 * cover removing duplicates, skipping folders with an incomplete marker, and sorting by date.
 * Tests that compare displayed times first pin the local zone to New York, so expected strings
 * depend on its standard and summer offsets.
 */
#include "backup/discovery.h"
#include "common/plist.h"
#include "support/fake_backup.h"
#include "support/nested_plist.h"
#include "support/scoped_tz.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using test::fake_info;
using test::FakeBackup;
using test::write_fake_backup;

// Builds a moment in UTC, so its displayed local time depends on the zone a test sets.
QDateTime utc(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// Builds a wall-clock time in the process's local zone; with a ScopedTimeZone in force it is read
// as New York time.
QDateTime local(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

// Keeps scan order, so comparisons with it check both which backups were found and their order.
QStringList paths_of(const std::vector<BackupInfo>& backups) {
    QStringList paths;
    for (const BackupInfo& backup : backups) {
        paths.append(backup.path);
    }
    return paths;
}

// Creates a symbolic link at link pointing to target, which need not exist; tests use it for
// aliases, loops and dangling entries and assert on the returned success flag.
bool make_link(const QString& target, const QString& link) {
    return QFile::link(target, link);
}

TEST(Discovery, InspectReadsBinaryAndXmlPropertyLists) {
    // Fixing the zone makes the twelve-hour strings below the same on any machine running the
    // test.
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    // The same data is written once as a binary and once as an XML property list, each in its own
    // folder, and both must read identically.
    for (const bool xml : {false, true}) {
        FakeBackup spec;
        spec.xml = xml;
        spec.encrypted = true;
        // The device name carries a typographic apostrophe, checking that non-ASCII text survives
        // both encodings.
        spec.info =
            fake_info(QStringLiteral("Ana’s iPhone"), QStringLiteral("17.4.1"), utc(2024, 3, 6, 0, 5));
        const QString folder =
            write_fake_backup(home.file(xml ? QStringLiteral("xml") : QStringLiteral("bin")), spec);

        const auto info = inspect_backup(folder);
        ASSERT_TRUE(info.has_value()) << xml;
        EXPECT_EQ(info->path, folder);
        EXPECT_EQ(info->device_name, QStringLiteral("Ana’s iPhone"));
        EXPECT_EQ(info->product_type, QStringLiteral("iPhone15,2"));
        EXPECT_EQ(info->ios_version, QStringLiteral("17.4.1"));
        EXPECT_EQ(info->serial, QStringLiteral("F2LXK0AAAAAA"));
        // Worked: 00:05 UTC on 6 March is 19:05 on 5 March at the winter offset of UTC-5, shown as
        // 07:05 PM.
        EXPECT_EQ(info->last_backup, QStringLiteral("2024-03-05 07:05 PM")) << "UTC shown in New York time";
        EXPECT_TRUE(info->encrypted);
    }
}

TEST(Discovery, InspectFallsBackFieldByField) {
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    // One Status.plist dated 16:30 UTC in July, shared by the cases that test the date fallback.
    const QVariantMap status{{QStringLiteral("Date"), utc(2023, 7, 1, 16, 30)}};
    struct Case {
        const char* name;
        QVariantMap info;
        QVariantMap status;
        QString device_name;
        QString ios_version;
        QString last_backup;
    };
    const QString build = QStringLiteral("21E219");
    // One rule per case: Device Name is used when present and non-empty, else Display Name, else
    // the folder name; the version comes from Product Version, else Build Version, and a number is
    // shown as decimal text; Last Backup Date in Info.plist wins over Date in Status.plist, and a
    // text date is shown as stored. Worked: 16:30 UTC in July is 12:30 PM at UTC-4, and 03:04 UTC
    // on 2 January is 10:04 PM on 1 January at UTC-5.
    const Case cases[] = {
        {"no-info-plist", {}, {}, QStringLiteral("no-info-plist"), QString(), QString()},
        {"display-name",
         {{QStringLiteral("Display Name"), QStringLiteral("Shown")},
          {QStringLiteral("Build Version"), build}},
         {},
         QStringLiteral("Shown"),
         build,
         QString()},
        {"empty-device-name",
         {{QStringLiteral("Device Name"), QString()},
          {QStringLiteral("Display Name"), QStringLiteral("Shown")}},
         {},
         QStringLiteral("Shown"),
         QString(),
         QString()},
        {"neither-name",
         {{QStringLiteral("Product Version"), QStringLiteral("9.3")}},
         {},
         QStringLiteral("neither-name"),
         QStringLiteral("9.3"),
         QString()},
        {"status-date",
         {{QStringLiteral("Device Name"), QStringLiteral("P")}},
         status,
         QStringLiteral("P"),
         QString(),
         QStringLiteral("2023-07-01 12:30 PM")},
        {"info-date-wins",
         {{QStringLiteral("Last Backup Date"), utc(2024, 1, 2, 3, 4)}},
         status,
         QStringLiteral("info-date-wins"),
         QString(),
         QStringLiteral("2024-01-01 10:04 PM")},
        {"numeric-version",
         {{QStringLiteral("Product Version"), qint64(17)}},
         {},
         QStringLiteral("numeric-version"),
         QStringLiteral("17"),
         QString()},
        {"text-date",
         {{QStringLiteral("Last Backup Date"), QStringLiteral("yesterday")}},
         {},
         QStringLiteral("text-date"),
         QString(),
         QStringLiteral("yesterday")},
    };
    for (const Case& c : cases) {
        FakeBackup spec;
        spec.info = c.info;
        spec.status = c.status;
        // Each case gets its own folder named after it, which is also the expected fallback device
        // name.
        const auto info = inspect_backup(write_fake_backup(home.file(QLatin1String(c.name)), spec));
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->device_name, c.device_name) << c.name;
        EXPECT_EQ(info->ios_version, c.ios_version) << c.name;
        EXPECT_EQ(info->last_backup, c.last_backup) << c.name;
        // No case sets the encryption flag, so every one must read as unencrypted.
        EXPECT_FALSE(info->encrypted) << c.name;
    }
}

TEST(Discovery, DamagedPropertyListsFallBack) {
    test::TempHome home;
    FakeBackup spec;
    spec.info = fake_info(QStringLiteral("Phone"));
    spec.encrypted = true;
    const QByteArray good_info = to_binary_plist(spec.info);
    const QByteArray good_xml = to_xml_plist(spec.info);
    // Damage kinds: an empty file, non-plist text, a binary list cut in half, XML missing its last
    // 20 bytes, and a well-formed binary list whose top level is an array rather than a
    // dictionary.
    const QByteArray damaged[] = {QByteArray(), QByteArray("garbage"), good_info.left(good_info.size() / 2),
                                  good_xml.left(good_xml.size() - 20),
                                  to_binary_plist(QVariantList{qint64(1)})};
    int index = 0;
    for (const QByteArray& bytes : damaged) {
        // The folder is written whole first, so both manifests exist and it still counts as a
        // backup even though the two overwritten lists are unreadable.
        const QString folder = write_fake_backup(home.file(QStringLiteral("b%1").arg(index++)), spec);
        test::write_file(folder + QStringLiteral("/Info.plist"), bytes);
        test::write_file(folder + QStringLiteral("/Manifest.plist"), bytes);
        const auto info = inspect_backup(folder);
        ASSERT_TRUE(info.has_value()) << bytes.toHex().toStdString();
        // With Info.plist unreadable the name falls back to the folder name and no version is
        // known.
        EXPECT_EQ(info->device_name, QFileInfo(folder).fileName());
        EXPECT_TRUE(info->ios_version.isEmpty());
        EXPECT_FALSE(info->encrypted) << "an unreadable Manifest.plist means not encrypted";
    }
}

// Hostile property lists hide nothing: nesting that would overflow the plist library's stack is refused
// (also on a worker thread with a small stack, as the window scans), and a property list linked from
// outside the backup folder is not read.
TEST(Discovery, HostilePropertyListsNeitherCrashTheScanNorLeaveTheBackup) {
    test::TempHome home;
    const QString root = home.file(QStringLiteral("root"));
    // The good backup is the control: its name must still be read while its neighbours are
    // hostile.
    const QString good =
        write_fake_backup(root + QStringLiteral("/good"), {.info = fake_info(QStringLiteral("Good"))});
    const QString deep = write_fake_backup(root + QStringLiteral("/deep"), {});
    // 200000 levels of nesting in each of the three lists, binary for Info and Manifest and XML
    // for Status.
    test::write_file(deep + QStringLiteral("/Info.plist"), test::nested_binary_plist(200000));
    test::write_file(deep + QStringLiteral("/Status.plist"), test::nested_xml_plist(200000));
    test::write_file(deep + QStringLiteral("/Manifest.plist"), test::nested_binary_plist(200000));
    const QString linked = write_fake_backup(root + QStringLiteral("/linked"), {});
    // The outside folder holds readable lists claiming another name and encryption; were they
    // followed through the links, the linked backup would be named Outside and reported encrypted.
    const QString outside = home.file(QStringLiteral("outside"));
    test::write_file(outside + QStringLiteral("/Info.plist"),
                     to_binary_plist(fake_info(QStringLiteral("Outside"))));
    test::write_file(outside + QStringLiteral("/Manifest.plist"),
                     to_binary_plist(QVariantMap{{QStringLiteral("IsEncrypted"), true}}));
    for (const char* name : {"/Info.plist", "/Manifest.plist"}) {
        // write_fake_backup created real files, which must be removed before links can take their
        // names.
        QFile::remove(linked + QLatin1String(name));
        ASSERT_TRUE(make_link(outside + QLatin1String(name), linked + QLatin1String(name)));
    }

    std::vector<BackupInfo> found;
    // The scan runs on its own thread; found is captured by reference and read only after wait
    // returns.
    QThread* worker = QThread::create([&] { found = scan_backups({}, QStringList{root}); });
    // A 512 KiB stack leaves little room, so a parser recursing once per level through 200000
    // levels would overflow it here.
    worker->setStackSize(512 * 1024);
    worker->start();
    // Sixty seconds bounds a hang; a failed wait stops the test before the worker is deleted.
    ASSERT_TRUE(worker->wait(60000));
    delete worker;
    // All three folders still count as backups because both manifests exist; hostile contents only
    // lose their data.
    ASSERT_EQ(found.size(), 3u);
    for (const BackupInfo& backup : found) {
        const QString name = QFileInfo(backup.path).fileName();
        // Only the good backup keeps its own name; deep and linked fall back to their folder
        // names, showing neither the nested nor the outside lists were used.
        EXPECT_EQ(backup.device_name, backup.path == good ? QStringLiteral("Good") : name)
            << name.toStdString();
        EXPECT_FALSE(backup.encrypted) << name.toStdString();
    }
    // read_backup_encryption separates unreadable from false: a nested or linked Manifest.plist
    // yields no value, while the good one, with no flag set in its spec, yields false.
    EXPECT_FALSE(read_backup_encryption(deep).has_value());
    EXPECT_FALSE(read_backup_encryption(linked).has_value());
    EXPECT_EQ(read_backup_encryption(good), std::optional<bool>(false));
}

TEST(Discovery, EncryptionFlag) {
    test::TempHome home;
    const struct {
        const char* name;
        std::optional<bool> flag;
        bool expected;
    } cases[] = {{"yes", true, true}, {"no", false, false}, {"missing-key", std::nullopt, false}};
    for (const auto& c : cases) {
        FakeBackup spec;
        spec.encrypted = c.flag;
        const QString folder = write_fake_backup(home.file(QLatin1String(c.name)), spec);
        EXPECT_EQ(detect_backup_encryption(folder), c.expected) << c.name;
    }
    // A folder that does not exist also yields false rather than an error.
    EXPECT_FALSE(detect_backup_encryption(home.file(QStringLiteral("nowhere"))));
}

TEST(Discovery, BothManifestsMakeABackupFolder) {
    test::TempHome home;
    FakeBackup no_plist;
    no_plist.manifest_plist = false;
    FakeBackup no_db;
    no_db.manifest_db = false;
    // Either manifest alone is not enough, and a missing or empty path yields no result.
    EXPECT_FALSE(inspect_backup(write_fake_backup(home.file(QStringLiteral("a")), no_plist)));
    EXPECT_FALSE(inspect_backup(write_fake_backup(home.file(QStringLiteral("b")), no_db)));
    EXPECT_FALSE(inspect_backup(home.file(QStringLiteral("missing"))));
    EXPECT_FALSE(inspect_backup(QString()));

    // Backups of iOS 4 to 9 keep Manifest.mbdb instead; one upgraded to iOS 10 may keep its old index beside
    // the new one, which is then the one read. Nothing more than presence is looked at here.
    const QString old = home.file(QStringLiteral("old"));
    test::write_file(old + QStringLiteral("/Manifest.mbdb"), "mbdb");
    // An empty dictionary suffices for Manifest.plist here, since only presence decides the
    // format.
    test::write_file(old + QStringLiteral("/Manifest.plist"), to_binary_plist(QVariantMap{}));
    const auto old_info = inspect_backup(old);
    ASSERT_TRUE(old_info);
    EXPECT_EQ(old_info->format, BackupFormat::Mbdb);
    EXPECT_EQ(detect_backup_format(old), BackupFormat::Mbdb);
    const QString upgraded = write_fake_backup(home.file(QStringLiteral("upgraded")), {});
    test::write_file(upgraded + QStringLiteral("/Manifest.mbdb"), "mbdb");
    // With Manifest.db and Manifest.mbdb side by side the newer format wins.
    EXPECT_EQ(inspect_backup(upgraded)->format, BackupFormat::ManifestDb);
    const QString index_only = home.file(QStringLiteral("index-only"));
    test::write_file(index_only + QStringLiteral("/Manifest.mbdb"), "mbdb");
    EXPECT_FALSE(inspect_backup(index_only)) << "Manifest.plist is still needed";
    // detect_backup_format gives no value for a missing folder, unlike detect_backup_encryption's
    // plain false.
    EXPECT_FALSE(detect_backup_format(home.file(QStringLiteral("nowhere"))));

    // "Manifest.db" may be any kind of entry, even a folder.
    const QString odd = write_fake_backup(home.file(QStringLiteral("odd")), no_db);
    // The database file was not written, so a folder of that name takes its place.
    ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/Manifest.db")));
    EXPECT_TRUE(inspect_backup(odd));
}

TEST(Discovery, ScanWalksTwoLevelsAndHonoursTheIncompleteMarker) {
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    const QString apple = home.file(QStringLiteral("apple"));
    const QString saves = home.file(QStringLiteral("saves"));
    FakeBackup dated;
    dated.info = fake_info(QStringLiteral("Phone"), QStringLiteral("17.0"), utc(2024, 5, 1, 12, 0));

    // Found at the first level under the apple root.
    const QString device = write_fake_backup(apple + QStringLiteral("/00008110-AAAA"), dated);
    // A backup stored inside another backup is never looked for.
    write_fake_backup(device + QStringLiteral("/nested"), dated);
    // Manifest.db alone does not make a backup; the scan looks one level inside instead.
    FakeBackup db_only;
    db_only.manifest_plist = false;
    // holder has only Manifest.db, so it is not a backup and its child inner, at the second level,
    // is found instead.
    const QString holder = write_fake_backup(apple + QStringLiteral("/holder"), db_only);
    const QString inner = write_fake_backup(holder + QStringLiteral("/inner"), dated);
    // Three levels down is too deep.
    write_fake_backup(apple + QStringLiteral("/a/b/deep"), dated);

    // The save root nests a timestamped job folder above each device backup, two levels down.
    const QString job = write_fake_backup(saves + QStringLiteral("/20250314-093015/00008110-BBBB"), dated);
    write_fake_backup(saves + QStringLiteral("/20250314-100000/00008110-CCCC"), dated);
    // A marker in the job folder hides the device backup inside it.
    test::write_file(saves + QStringLiteral("/20250314-100000/.quillbrook-incomplete"), "");
    const QString marked = write_fake_backup(saves + QStringLiteral("/marked"), dated);
    // A marker in the backup folder itself hides that backup too.
    test::write_file(marked + QStringLiteral("/.quillbrook-incomplete"), "");

    QStringList statuses;
    // Each root is announced once, in the given order, even a missing one, which yields nothing.
    const auto found = scan_backups([&statuses](const QString& text) { statuses.append(text); },
                                    QStringList{apple, saves, home.file(QStringLiteral("missing"))});
    // Every found backup has the same date, so this order is the walk order: apple before saves,
    // with the nested and too-deep copies absent.
    EXPECT_EQ(paths_of(found), (QStringList{device, inner, job}));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Checking ") + apple, QStringLiteral("Checking ") + saves,
                                     QStringLiteral("Checking ") + home.file(QStringLiteral("missing"))}));
}

TEST(Discovery, SameBackupThroughLinksAndRootsIsListedOnce) {
    test::TempHome home;
    const QString first = home.file(QStringLiteral("first"));
    const QString second = home.file(QStringLiteral("second"));
    const QString backup = write_fake_backup(first + QStringLiteral("/dev"), {});
    ASSERT_TRUE(QDir().mkpath(second));
    // Three more routes to the same folder: an alias under second, a sibling alias under first
    // named to come after dev, and a link to the whole first root.
    ASSERT_TRUE(make_link(first + QStringLiteral("/dev"), second + QStringLiteral("/alias")));
    ASSERT_TRUE(make_link(first + QStringLiteral("/dev"), first + QStringLiteral("/zz-alias")));
    const QString root_link = home.file(QStringLiteral("root-link"));
    ASSERT_TRUE(make_link(first, root_link));

    // Duplicates are recognised by the folder they resolve to, and the path kept is the one
    // reached first, here the real path under first.
    EXPECT_EQ(paths_of(scan_backups({}, QStringList{first, second, root_link})), QStringList{backup});
    EXPECT_EQ(paths_of(scan_backups({}, QStringList{second, first})),
              QStringList{second + QStringLiteral("/alias")})
        << "the root searched first names the backup";
}

TEST(Discovery, FoldersDifferingOnlyInCaseAreTwoBackupsOnCaseSensitiveSystems) {
    test::TempHome home;
    const QString root = home.file(QStringLiteral("root"));
    const QString upper = write_fake_backup(root + QStringLiteral("/ABCD"), {});
    const QString lower = write_fake_backup(root + QStringLiteral("/abcd"), {});
    // Skip when writing abcd did not create a separate folder with its own manifest, or both names
    // resolve to one folder.
    if (!QFileInfo(lower + QStringLiteral("/Manifest.db")).exists() ||
        QFileInfo(upper).canonicalFilePath() == QFileInfo(lower).canonicalFilePath()) {
        GTEST_SKIP() << "case-insensitive file system";
    }
    // Recognising duplicates by resolved path must not merge names that differ only in case.
    EXPECT_EQ(scan_backups({}, QStringList{root}).size(), 2u);
}

TEST(Discovery, BrokenEntriesNeverFailTheScan) {
    test::TempHome home;
    const QString root = home.file(QStringLiteral("root"));
    const QString good = write_fake_backup(root + QStringLiteral("/good"), {});
    // Two links pointing at each other form a loop that never resolves.
    ASSERT_TRUE(make_link(root + QStringLiteral("/loop-b"), root + QStringLiteral("/loop-a")));
    ASSERT_TRUE(make_link(root + QStringLiteral("/loop-a"), root + QStringLiteral("/loop-b")));
    // A link to a target that does not exist.
    ASSERT_TRUE(make_link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling")));
    // A link back to the root itself, which leads the walk to good a second time.
    ASSERT_TRUE(make_link(root, root + QStringLiteral("/self")));
    test::write_file(root + QStringLiteral("/plain-file"), "x");
    // A folder whose name is not valid UTF-8.
    const QByteArray odd_name = QFile::encodeName(root) + "/bad-\xff\xfe";
    // Created through the raw byte name, since the name cannot be spelled as a QString path.
    ASSERT_EQ(::mkdir(odd_name.constData(), 0755), 0);
    // A folder this user may not read (as root the refusal does not happen; the scan must cope either way).
    const QString locked = write_fake_backup(root + QStringLiteral("/locked/dev"), {});
    // Removing every permission makes the folder unreadable for an ordinary user.
    QFile::setPermissions(root + QStringLiteral("/locked"), QFileDevice::Permissions());

    const QString file_root = home.file(QStringLiteral("file-root"));
    test::write_file(file_root, "not a folder");
    std::vector<BackupInfo> found;
    EXPECT_NO_THROW(
        found = scan_backups({}, QStringList{file_root, QString(), root, home.file(QStringLiteral("none"))}));
    // Permissions are restored so the temporary home can be removed afterwards.
    QFile::setPermissions(root + QStringLiteral("/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::rmdir(odd_name.constData()); // a name Qt cannot spell would stop the temporary folder's removal
    QStringList paths = paths_of(found);
    // locked is listed only when the test runs with enough privilege to read it, so it is dropped
    // before comparing.
    paths.removeAll(locked);
    EXPECT_EQ(paths, QStringList{good})
        << "the self link reaches the good backup again, which stays listed once";
}

TEST(Discovery, ScanSortsNewestFirstAndUndatedLastKeepingFoundOrder) {
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    const QString root = home.file(QStringLiteral("root"));
    struct Entry {
        const char* name;
        std::optional<QDateTime> when;
    };
    // The expected ties assume found order follows the folder names. Traps in the data: d-1230pm
    // and e-1pm would swap if sorted by their twelve-hour text, i-1230am must come after b-11am on
    // the same day, and c-2pm and g-2pm-twin share a moment.
    const Entry entries[] = {
        {"a-undated", std::nullopt},
        {"b-11am", local(2024, 7, 4, 11, 0)},
        {"c-2pm", local(2024, 7, 4, 14, 0)},
        {"d-1230pm", local(2024, 11, 20, 12, 30)},
        {"e-1pm", local(2024, 11, 20, 13, 0)},
        {"f-undated", std::nullopt},
        {"g-2pm-twin", local(2024, 7, 4, 14, 0)},
        {"h-older-year", local(2023, 12, 31, 23, 59)},
        {"i-1230am", local(2024, 7, 4, 0, 30)},
    };
    for (const Entry& entry : entries) {
        FakeBackup spec;
        spec.info = fake_info(QLatin1String(entry.name), QStringLiteral("17.0"), entry.when);
        write_fake_backup(root + QLatin1Char('/') + QLatin1String(entry.name), spec);
    }
    QStringList names;
    for (const BackupInfo& backup : scan_backups({}, QStringList{root})) {
        names.append(backup.device_name);
    }
    // Ties and undated backups keep found order: c before g, a before f.
    EXPECT_EQ(names, (QStringList{"e-1pm", "d-1230pm", "c-2pm", "g-2pm-twin", "b-11am", "i-1230am",
                                  "h-older-year", "a-undated", "f-undated"}));
}

TEST(Discovery, DefaultRootsInOrderWithoutRepeats) {
    test::TempHome home;
    // The application-data variables point inside the temporary home so every expected root lies
    // under it.
    home.set_env("APPDATA", home.file(QStringLiteral("Roaming")));
    home.set_env("LOCALAPPDATA", home.file(QStringLiteral("Local")));
    // Expected order: the MobileSync folder in the home, then the roaming and local
    // application-data ones, then the save folder under Documents.
    const QStringList expected{home.file(QStringLiteral("Apple/MobileSync/Backup")),
                               home.file(QStringLiteral("Roaming/Apple Computer/MobileSync/Backup")),
                               home.file(QStringLiteral("Local/Apple Computer/MobileSync/Backup")),
                               home.file(QStringLiteral("Documents/Quillbrook Backups"))};
    EXPECT_EQ(default_backup_roots(), expected) << "the default save root is the Quillbrook Backups folder";

    const QString chosen = home.file(QStringLiteral("Elsewhere"));
    // An extra root is appended after the defaults.
    EXPECT_EQ(default_backup_roots({chosen}), QStringList(expected) << chosen);
    EXPECT_EQ(default_backup_roots({expected.last(), chosen}), QStringList(expected) << chosen)
        << "a save root that is one of the usual places is searched once";

    // Off Windows both application-data roles fall back to one data folder, searched once.
    home.set_env("APPDATA", std::nullopt);
    home.set_env("LOCALAPPDATA", std::nullopt);
    const QStringList roots = default_backup_roots();
    // With both variables unset the roaming and local entries resolve to the same .local/share
    // path, which must appear only once.
    EXPECT_EQ(roots.count(home.file(QStringLiteral(".local/share/Apple Computer/MobileSync/Backup"))), 1);
}

TEST(Discovery, DefaultScanFindsBackupsInTheUsualPlaces) {
    test::TempHome home;
    const QString apple = write_fake_backup(home.file(QStringLiteral("Apple/MobileSync/Backup/dev1")), {});
    const QString own =
        write_fake_backup(home.file(QStringLiteral("Documents/Quillbrook Backups/20250314-093015/dev2")), {});
    // Without arguments the default roots are searched; results here follow root order.
    const auto found = scan_backups();
    EXPECT_EQ(paths_of(found), (QStringList{apple, own}));
}

TEST(Discovery, DisplayFormOfBackupDates) {
    test::ScopedTimeZone tz("America/New_York");
    // Worked: 19:05 at UTC+1 is 18:05 UTC, which is 13:05 at New York's winter offset, shown as
    // 01:05 PM; 07:30 UTC on 10 March falls after that day's change to summer time, so it is 03:30
    // AM at UTC-4. Text passes through unchanged, null and invalid values become empty, and an
    // integer becomes its decimal text.
    const struct {
        QVariant value;
        const char* expected;
    } cases[] = {
        {utc(2024, 3, 6, 0, 5), "2024-03-05 07:05 PM"},   // winter: UTC-5
        {utc(2024, 7, 1, 16, 30), "2024-07-01 12:30 PM"}, // summer: UTC-4
        {utc(2024, 7, 1, 4, 0), "2024-07-01 12:00 AM"},
        {utc(2024, 3, 10, 7, 30), "2024-03-10 03:30 AM"}, // just after the spring change
        {QDateTime(QDate(2024, 3, 5), QTime(19, 5), QTimeZone(3600)), "2024-03-05 01:05 PM"},
        {QStringLiteral("as stored"), "as stored"},
        {QVariant(), ""},
        {QString(), ""},
        {QDateTime(), ""},
        {qint64(42), "42"},
    };
    for (const auto& c : cases) {
        // _fmt_dt takes any QVariant; the label prints the input when a case fails.
        EXPECT_EQ(_fmt_dt(c.value), QLatin1String(c.expected)) << c.value.toString().toStdString();
    }
}

TEST(Discovery, AppleTimeThresholdsAndUnits) {
    test::ScopedTimeZone tz("America/New_York");
    // 978307200 is the Unix time in seconds of 2001-01-01 00:00 UTC, the Apple epoch, scaled here
    // to microseconds.
    const qint64 epoch_usecs = qint64(978307200) * 1000000;
    // Rules the table pins: magnitudes up to 10^11 are seconds, larger ones nanoseconds rounded to
    // the nearest microsecond with halves to even; text is trimmed and must be a whole integer;
    // doubles are cut toward zero; true counts as one second. Worked: the largest unsigned 64-bit
    // value, 18446744073709551615 ns, is 18446744073709551.615 µs and rounds to 18446744073709552.
    const struct {
        QVariant value;
        std::optional<qint64> apple_usecs; // microseconds after the Apple epoch, absent for no result
    } cases[] = {
        {qint64(0), 0},
        {QStringLiteral("0"), 0},
        {qint64(100000000000), qint64(100000000000) * 1000000}, // exactly 10^11: seconds
        {qint64(-100000000000), std::nullopt},                  // seconds: before year 1
        {qint64(100000000001), 100000000},                      // nanoseconds: 100 s
        {qint64(-100000000001), -100000000},                    // nanoseconds: -100 s
        {qint64(700000000), qint64(700000000) * 1000000},
        {qint64(700000000) * 1000000000, qint64(700000000) * 1000000},
        {qint64(700000000123456789), qint64(700000000123457)}, // .789 ns rounds up
        {qint64(700000000123456500), qint64(700000000123456)}, // halfway to even
        {qint64(700000000123457500), qint64(700000000123458)},
        {qint64(-700000000123456789), -qint64(700000000123457)},
        {QStringLiteral(" 700000000 "), qint64(700000000) * 1000000},
        {QStringLiteral("-5"), -5000000},
        {700000000.9, qint64(700000000) * 1000000}, // a fraction is cut toward zero
        {-0.5, 0},
        {true, 1000000},
        {QVariant::fromValue(std::numeric_limits<quint64>::max()), qint64(18446744073709552)},
        {QStringLiteral("1.5"), std::nullopt},
        {QStringLiteral("12abc"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("99999999999999999999999999999"), std::nullopt},
        // Nanoseconds of a moment near year 9986, beyond 64 bits as nanoseconds but not as microseconds.
        {QStringLiteral("252000000000000000000"), qint64(252000000000) * 1000000},
        // Thirteen digits of seconds: far beyond year 9999, refused before any multiplication overflows.
        {QStringLiteral("9999999999999000000000"), std::nullopt},
        {QStringLiteral("-9999999999999000000000"), std::nullopt},
        {9.999e21, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1e300, std::nullopt},
        {QVariant(), std::nullopt},
        {QDateTime::currentDateTimeUtc(), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<qint64> usecs = apple_time_to_unix_usecs(c.value);
        const std::optional<QDateTime> moment = apple_time_to_datetime(c.value);
        const std::string label = c.value.toString().toStdString();
        // Both functions must agree on whether a value is accepted.
        ASSERT_EQ(usecs.has_value(), c.apple_usecs.has_value()) << label;
        ASSERT_EQ(moment.has_value(), c.apple_usecs.has_value()) << label;
        if (c.apple_usecs) {
            EXPECT_EQ(*usecs, epoch_usecs + *c.apple_usecs) << label;
            // Floor division by 1000 even for negative values: for -1500 µs, -1500 % 1000 is -500,
            // normalised to 500, giving (-1500 - 500) / 1000 = -2 ms, so the QDateTime drops
            // sub-millisecond digits toward the past.
            const qint64 floored = (*usecs - (((*usecs % 1000) + 1000) % 1000)) / 1000;
            EXPECT_EQ(moment->toMSecsSinceEpoch(), floored) << label;
            // The moment comes back in local time, not UTC.
            EXPECT_EQ(moment->timeSpec(), Qt::LocalTime) << label;
        }
    }
}

// Stored integers take a shortcut past the decimal digits; it must agree with the general reading.
TEST(Discovery, AppleTimeIntegersAgreeWithTheirDecimalText) {
    // Values around the seconds-to-nanoseconds threshold, halfway rounding in both signs, and the
    // 64-bit extremes, where the integer path could overflow or round differently from the text
    // path.
    const qint64 values[] = {0,
                             1,
                             -1,
                             99999999999,
                             100000000000,
                             100000000001,
                             -100000000001,
                             700000000123456500,
                             700000000123457500,
                             -700000000123456500,
                             -700000000123457500,
                             -63113817600,
                             -63113904000,
                             -63113904001,
                             std::numeric_limits<qint64>::max(),
                             std::numeric_limits<qint64>::max() - 499,
                             std::numeric_limits<qint64>::min(),
                             std::numeric_limits<qint64>::min() + 1};
    for (const qint64 v : values) {
        // The same number as a stored integer and as its decimal string must give the same result,
        // including no result.
        EXPECT_EQ(apple_time_to_unix_usecs(QVariant::fromValue(v)),
                  apple_time_to_unix_usecs(QString::number(v)))
            << v;
    }
}

TEST(Discovery, AppleTimeIsLocalWithSummerTime) {
    test::ScopedTimeZone tz("America/New_York");
    // 2024-07-01 16:30:15 UTC and 2024-01-15 16:30:15 UTC, as seconds after the Apple epoch.
    const qint64 summer = utc(2024, 7, 1, 16, 30).toSecsSinceEpoch() + 15 - 978307200;
    const qint64 winter = utc(2024, 1, 15, 16, 30).toSecsSinceEpoch() + 15 - 978307200;
    const auto july = apple_time_to_datetime(summer);
    // The same moment in nanoseconds, far above the 10^11 threshold, must give an identical
    // QDateTime.
    const auto july_ns = apple_time_to_datetime(summer * 1000000000);
    const auto january = apple_time_to_datetime(winter);
    ASSERT_TRUE(july && july_ns && january);
    EXPECT_EQ(*july, *july_ns);
    // 16:30:15 UTC is 12:30:15 at summer UTC-4, and in January 11:30:15 at UTC-5.
    EXPECT_EQ(july->offsetFromUtc(), -4 * 3600);
    EXPECT_EQ(july->time(), QTime(12, 30, 15));
    EXPECT_EQ(january->offsetFromUtc(), -5 * 3600);
    EXPECT_EQ(january->time(), QTime(11, 30, 15));

    // A microsecond before a whole second: the second shown must not round up.
    const auto before = apple_time_to_datetime(summer * 1000000000 - 1000);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->time(), QTime(12, 30, 14, 999));
    // A nanosecond before it rounds to the whole second at microsecond precision.
    EXPECT_EQ(apple_time_to_datetime(summer * 1000000000 - 1)->time(), QTime(12, 30, 15));
}

// Property lists in a backup come from outside: random and cut bytes must never break inspection.
TEST(Discovery, InspectSurvivesArbitraryPropertyListBytes) {
    test::TempHome home;
    FakeBackup spec;
    spec.info = fake_info(QStringLiteral("Phone"), QStringLiteral("17.0"), utc(2024, 1, 1, 0, 0));
    spec.status = {{QStringLiteral("Date"), utc(2024, 1, 1, 0, 0)}};
    spec.encrypted = true;
    const QString folder = write_fake_backup(home.file(QStringLiteral("dev")), spec);
    const QByteArray binary = to_binary_plist(spec.info);
    const QByteArray xml = to_xml_plist(spec.info);

    std::vector<QByteArray> inputs;
    // A fixed seed gives the same random inputs on every run.
    QRandomGenerator random(20240305);
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 1 to 399 bytes; fillRange covers whole 32-bit words only, so up to
        // three trailing bytes stay zero.
        QByteArray bytes(static_cast<qsizetype>(random.bounded(1, 400)), '\0');
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        if (i % 2 == 0) {
            // Half the inputs carry the binary property-list header in front of their random
            // bytes.
            bytes.prepend("bplist00");
        }
        inputs.push_back(bytes);
    }
    // Every seventh offset yields a truncated copy and a copy with one byte flipped; cut stays
    // below the size, so the flipped index is valid.
    for (qsizetype cut = 0; cut < binary.size(); cut += 7) {
        inputs.push_back(binary.left(cut));
        QByteArray flipped = binary;
        flipped[cut] = static_cast<char>(flipped[cut] ^ 0x5a);
        inputs.push_back(flipped);
    }
    // The XML form is cut at every 31st offset.
    for (qsizetype cut = 0; cut < xml.size(); cut += 31) {
        inputs.push_back(xml.left(cut));
    }
    // An XML document opening 5000 nested arrays that never close: each x of the filler becomes an
    // <array> tag.
    inputs.push_back(QByteArray("<?xml version=\"1.0\"?><plist>") +
                     QByteArray(5000, 'x').replace('x', "<array>"));

    for (const QByteArray& bytes : inputs) {
        // All three lists get the same bytes while Manifest.db stays, so the folder remains a
        // backup.
        for (const char* name : {"/Info.plist", "/Status.plist", "/Manifest.plist"}) {
            test::write_file(folder + QLatin1String(name), bytes);
        }
        std::optional<BackupInfo> info;
        ASSERT_NO_THROW(info = inspect_backup(folder));
        ASSERT_TRUE(info.has_value());
        // Whatever the bytes, a device name is reported, falling back to the folder name.
        EXPECT_FALSE(info->device_name.isEmpty());
    }
}

TEST(Discovery, VersionTextSaysWhenTheBackupIsInTheOlderFormat) {
    BackupInfo info;
    const struct {
        const char* version;
        BackupFormat format;
        const char* text;
        const char* name;
    } cases[] = {
        {"17.4", BackupFormat::ManifestDb, "iOS 17.4", "manifest_db"},
        {"9.3.6", BackupFormat::Mbdb, "iOS 9.3.6 (older backup format)", "mbdb"},
        {"", BackupFormat::Mbdb, "iOS Unknown (older backup format)", "mbdb"},
        {"", BackupFormat::ManifestDb, "iOS Unknown", "manifest_db"},
    };
    for (const auto& c : cases) {
        // One BackupInfo is reused; each case sets both fields the functions read.
        info.ios_version = QString::fromLatin1(c.version);
        info.format = c.format;
        // An empty version reads as Unknown, and only the older Mbdb format adds a note.
        EXPECT_EQ(backup_version_text(info), QString::fromLatin1(c.text));
        EXPECT_EQ(backup_format_name(c.format), QString::fromLatin1(c.name));
    }
}

} // namespace
} // namespace qb
