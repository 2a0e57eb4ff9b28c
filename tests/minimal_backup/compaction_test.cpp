/*
 * Tests the reduction of a backup into a minimal package written beside it. The tests cover the
 * text helpers (elapsed time, UTC timestamps, marker JSON), manifest row selection, payload path
 * checks, the full compact_backup run over four source layouts, and behaviour on failure,
 * cancellation, concurrency and crashes. The Compaction fixture gives each test a temporary home
 * and writes a built backup under Backups/. Most tests take tree digests of the source or of
 * Backups before and after a run, to prove the source is only read and nothing is left behind.
 * Forked children are killed with SIGKILL at chosen progress texts to see what a crash leaves, and
 * the tests expect the next compaction or cleanup_orphaned_workspaces to remove it.
 */
#include "backup/backup_reader.h"
#include "backup/discovery.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "minimal_backup/compaction.h"
#include "minimal_backup/compaction_fixture.h"
#include "minimal_backup/minimal_marker.h"
#include "minimal_backup/payload_files.h"
#include "minimal_backup/storage.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

using test::PASSWORD;
using Json = nlohmann::json;

// Manifest path of the Messages database. Tests use it to find the Messages row, to check it is
// the first kept row, and as the file to extract from the finished package.
const QString SMS_DB = QStringLiteral("Library/SMS/sms.db");

// Hidden and system entries are included because work folders start with a dot. Sorting by name
// lets tests compare the exact contents of Backups, leftovers included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What compact_backup threw, or empty text when it did not.
QString failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& error) {
        return error.message();
    }
    // Only Error is caught; any other exception type escapes and fails the calling test, so empty
    // text always means the run returned normally.
    return {};
}

// Each test gets its own TempHome, and backups are written as children of its Backups folder, so
// the package and any work folders appear as siblings there.
class Compaction : public ::testing::Test {
protected:
    // The BuiltBackup is kept in built so rewrite_manifest and the damage hooks can reach it
    // later. The default folder name is the prefix of every expected package name, such as
    // 00008110-ABC-QBK-Minimal.
    QString write(const test::BackupBuilder& builder, const QString& name = QStringLiteral("00008110-ABC")) {
        built = builder.write(home.file(QStringLiteral("Backups/") + name));
        return built.path;
    }
    // The parent of the source, where packages and hidden work folders appear.
    QString backups() const { return home.file(QStringLiteral("Backups")); }

    test::TempHome home;
    test::BuiltBackup built;
};

// The cases show that seconds are truncated, not rounded (5.99 gives 5s, 59.999 gives 59s), and
// that negatives clamp to 0s. Lower units get two digits once a larger unit is shown. Hours never
// roll into days: 90061 = 25*3600 + 61 gives 25h 01m 01s.
TEST(CompactionTexts, ElapsedTime) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0s"},
                 {5, "5s"},
                 {5.99, "5s"},
                 {-3, "0s"},
                 {59.999, "59s"},
                 {60, "1m 00s"},
                 {65, "1m 05s"},
                 {3599, "59m 59s"},
                 {3600, "1h 00m 00s"},
                 {3725, "1h 02m 05s"},
                 {90061, "25h 01m 01s"}};
    for (const auto& c : cases) {
        EXPECT_EQ(_format_elapsed(c.seconds), QLatin1String(c.text)) << c.seconds;
    }
}

// Input is microseconds since the epoch. A nonzero fraction is printed with all six digits,
// leading zeros kept (000001), and the offset is always written +00:00.
TEST(CompactionTexts, UtcTimestamps) {
    const struct {
        qint64 usecs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {1714566896123456, "2024-05-01T12:34:56.123456+00:00"},
        {1714566896000001, "2024-05-01T12:34:56.000001+00:00"},
        {1714566896000000, "2024-05-01T12:34:56+00:00"}, // no fraction when it is zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_timestamp_text(c.usecs), QLatin1String(c.text)) << c.usecs;
    }
}

TEST(CompactionTexts, MarkerBytes) {
    MinimalMarker marker;
    marker.created_utc = QStringLiteral("2024-05-01T12:34:56.5+00:00");
    // Mixes a two-byte letter, a four-byte character and a quote and backslash, so every escaping
    // path in the expected text is exercised.
    marker.source_device_name = QString::fromUtf8("Zo\xc3\xab \xf0\x9f\x93\xb1 \"A\\B\"");
    marker.source_ios_version = QStringLiteral("17.4");
    marker.encrypted = true;
    marker.retained_payload_files = 1234;
    marker.manifest_selected_files = 1234;
    // Above 2^32 (4294967296), so the serializer must keep a 64-bit value intact.
    marker.retained_payload_bytes = 5678901234;
    marker.copied_files = 1238;
    const char* const head = "{\n"
                             "  \"format\": \"Quillbrook Minimal Backup\",\n"
                             "  \"format_version\": 2,\n"
                             "  \"created_utc\": \"2024-05-01T12:34:56.5+00:00\",\n"
                             "  \"source_device_name\": \"Zo\\u00eb \\ud83d\\udcf1 \\\"A\\\\B\\\"\",\n"
                             "  \"source_ios_version\": \"17.4\",\n"
                             "  \"encrypted\": true,\n"
                             "  \"retained_payload_files\": 1234,\n"
                             "  \"manifest_selected_files\": 1234,\n"
                             "  \"missing_selected_payloads\": [],\n"
                             "  \"retained_payload_bytes\": 5678901234,\n";
    const char* const tail =
        "  \"compaction_strategy\": \"copy\",\n"
        "  \"hardlinked_files\": 0,\n"
        "  \"copied_files\": 1238,\n"
        "  \"note\": \"This package contains only Messages, SMS attachments, Contacts, and "
        "backup metadata required by Quillbrook. It is not a complete restorable iPhone "
        "backup.\"";
    // With source_backup_bytes unset, the key is still written, as null, between
    // retained_payload_bytes and compaction_strategy. With messages_validation unset, that key is
    // left out entirely.
    EXPECT_EQ(minimal_marker_json(marker),
              QByteArray(head) + "  \"source_backup_bytes\": null,\n" + tail + "\n}");

    // Setting the optional fields changes three places: the missing list becomes a nested array of
    // objects, source_backup_bytes becomes a number, and a validation object is appended.
    marker.source_backup_bytes = 987654321;
    marker.missing_selected_payloads.push_back({QStringLiteral("ab12"), QStringLiteral("MediaDomain"),
                                                QString::fromUtf8("Library/SMS/Attachments/\xc3\xa9.jpg")});
    // The three values come out in the order message_count, chat_count, quick_check, as the
    // expected tail shows.
    marker.messages_validation = SmsDatabaseValidation{3, 2, QStringLiteral("ok")};
    const QByteArray with_all = minimal_marker_json(marker);
    EXPECT_TRUE(with_all.contains("  \"missing_selected_payloads\": [\n"
                                  "    {\n"
                                  "      \"fileID\": \"ab12\",\n"
                                  "      \"domain\": \"MediaDomain\",\n"
                                  "      \"relativePath\": \"Library/SMS/Attachments/\\u00e9.jpg\"\n"
                                  "    }\n"
                                  "  ],\n"))
        << with_all.toStdString();
    EXPECT_TRUE(with_all.contains("  \"source_backup_bytes\": 987654321,\n"));
    // messages_validation is appended after note, so the note line gains a trailing comma and the
    // object closes the document.
    EXPECT_TRUE(with_all.endsWith(QByteArray(tail) + ",\n"
                                                     "  \"messages_validation\": {\n"
                                                     "    \"message_count\": 3,\n"
                                                     "    \"chat_count\": 2,\n"
                                                     "    \"quick_check\": \"ok\"\n"
                                                     "  }\n"
                                                     "}"))
        << with_all.toStdString();
}

// Rows come back in manifest order with no password needed for a plain source. The fourth expected
// path is lowercase, so the selection also accepts attachment paths in that case.
TEST_F(Compaction, SelectsMessageRowsInManifestOrder) {
    const QString source = write(test::compaction_source());
    std::vector<KeptRow> rows = _manifest_rows(source, {});
    QStringList paths;
    for (const KeptRow& row : rows) {
        paths.append(row.relative_path);
        // Each file_id matches the identifier derived from its domain and path, so rows carry the
        // manifest's values unchanged.
        EXPECT_EQ(row.file_id, test::backup_file_id(row.domain, row.relative_path));
    }
    EXPECT_EQ(paths, (QStringList{SMS_DB, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                                  QStringLiteral("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"),
                                  QStringLiteral("library/sms/attachments/bb/02/B/voice.caf")}));

    // Rows without a file identifier are dropped; an absent domain becomes empty text.
    test::rewrite_manifest(built, [](SqliteDb& db) {
        // An empty fileID should drop the voice note's row.
        db.exec(QStringLiteral("UPDATE Files SET fileID = '' WHERE relativePath LIKE '%voice.caf'"));
        // A NULL domain should keep the photo's row with empty domain text.
        db.exec(QStringLiteral("UPDATE Files SET domain = NULL WHERE relativePath LIKE '%IMG_0001.JPG'"));
    });
    rows = _manifest_rows(source, {});
    // Four rows minus the one with an empty identifier leaves three. The NULL-domain row is still
    // third in manifest order and comes back with a null QString.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[2].domain, QString());
    EXPECT_EQ(rows[2].relative_path, QStringLiteral("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"));
}

// Three outcomes: no password raises the password-required error, a wrong one raises the
// incorrect-password text, and the right one yields the same four rows as a plain source.
TEST_F(Compaction, EncryptedManifestNeedsThePassword) {
    const QString source = write(test::compaction_source({.encrypted = true}));
    EXPECT_EQ(failure([&] { _manifest_rows(source, {}); }), BackupPasswordRequired().message());
    EXPECT_EQ(failure([&] { _manifest_rows(source, QStringLiteral("wrong")); }),
              QStringLiteral("The backup password is incorrect."));
    EXPECT_EQ(_manifest_rows(source, PASSWORD).size(), 4U);
}

// Covers the two-level root/01/id and flat root/id layouts, plus symlinks pointing out of and
// within the backup. It also covers an identifier that has both a directory at its two-level place
// and a flat regular file.
TEST_F(Compaction, PayloadSourcesStayInsideTheBackup) {
    const QString root = home.file(QStringLiteral("root"));
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString other = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
    test::write_file(root + QStringLiteral("/01/") + id, "two-level");
    test::write_file(root + QLatin1Char('/') + other, "flat");
    test::write_file(home.file(QStringLiteral("outside")), "secret");
    const QString linked = QStringLiteral("1111111111111111111111111111111111111111");
    QDir().mkpath(root + QStringLiteral("/11"));
    ASSERT_TRUE(QFile::link(home.file(QStringLiteral("outside")), root + QStringLiteral("/11/") + linked));
    const QString inner = QStringLiteral("2222222222222222222222222222222222222222");
    ASSERT_TRUE(QFile::link(root + QLatin1Char('/') + other, root + QLatin1Char('/') + inner));
    const QString folder = QStringLiteral("3333333333333333333333333333333333333333");
    QDir().mkpath(root + QStringLiteral("/33/") + folder);
    test::write_file(root + QLatin1Char('/') + folder, "flat beside a folder");

    // Results are compared with the canonical root because _payload_source returns resolved paths,
    // so a temporary folder reached through a symlink still matches.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    EXPECT_EQ(_payload_source(root, id), canonical + QStringLiteral("/01/") + id);
    EXPECT_EQ(_payload_source(root, other), canonical + QLatin1Char('/') + other);
    // The link points to another payload inside the root, so the resolved target is returned.
    EXPECT_EQ(_payload_source(root, inner), canonical + QLatin1Char('/') + other)
        << "a link inside is followed";
    // The directory at the two-level place is passed over, and the regular flat file is returned
    // instead.
    EXPECT_EQ(_payload_source(root, folder), canonical + QLatin1Char('/') + folder);
    EXPECT_EQ(_payload_source(root, linked), std::nullopt) << "a link out of the backup is never a payload";
    EXPECT_EQ(_payload_source(root, QStringLiteral("4444444444444444444444444444444444444444")),
              std::nullopt);
    test::write_file(home.file(QStringLiteral("escape")), "x");
    // Relative escapes, an identifier one character short and empty text each give no source, and
    // placing them copies 0 bytes and creates no target folder.
    for (const QString& bad :
         {QStringLiteral("../escape"), QStringLiteral("01/../../escape"), id.left(39), QString()}) {
        EXPECT_EQ(_payload_source(root, bad), std::nullopt) << bad.toStdString();
        EXPECT_EQ(_place_payload(root, home.file(QStringLiteral("target")), bad), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("target"))));

    // Placing copies (never links) into the two-level layout, with the times of the original.
    const QDateTime old(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    {
        QFile original(root + QLatin1Char('/') + other);
        ASSERT_TRUE(original.open(QIODevice::ReadWrite));
        ASSERT_TRUE(original.setFileTime(old, QFileDevice::FileModificationTime));
        ASSERT_TRUE(original.setFileTime(old.addDays(1), QFileDevice::FileAccessTime));
    }
    const QString target = home.file(QStringLiteral("target"));
    // The return value is the number of bytes copied: "flat" is 4. The destination is always
    // target/<first two characters>/<id>, here fe/, even though the source was flat.
    EXPECT_EQ(_place_payload(root, target, other), 4);
    const QString placed = target + QStringLiteral("/fe/") + other;
    EXPECT_EQ(QFileInfo(placed).lastModified().toUTC(), old);
    // Checked before read_file on the next line, because reading would move the access time.
    EXPECT_EQ(QFileInfo(placed).lastRead().toUTC(), old.addDays(1)); // checked before anything reads it
    EXPECT_EQ(test::read_file(placed), "flat");
    EXPECT_FALSE(QFileInfo(placed).isSymLink());
    // Rewriting the source after placing proves the placed file is an independent copy and not a
    // hard link.
    test::write_file(root + QLatin1Char('/') + other, "changed later");
    EXPECT_EQ(test::read_file(placed), "flat") << "the copy shares nothing with the source";

    // Sizes count regular files only; a link is not followed.
    EXPECT_EQ(_tree_size(target), 4);
    // Only regular files count, and links are not followed: "two-level" (9), the flat file now
    // holding "changed later" (13), and "flat beside a folder" (20), giving 42.
    EXPECT_EQ(_tree_size(root), 9 + 13 + 20);
    // A missing folder measures 0, not an error.
    EXPECT_EQ(_tree_size(home.file(QStringLiteral("no such folder"))), 0);
}

// Parameterised over SourceShape: encrypted or plain, and flat or two-level payload storage.
class CompactionShapes : public Compaction, public ::testing::WithParamInterface<test::SourceShape> {};

TEST_P(CompactionShapes, BuildsAVerifiedMinimalBackupBesideTheSource) {
    const test::SourceShape shape = GetParam();
    const QString source = write(test::compaction_source(shape));
    // Compared at the end to prove compact_backup never writes to the source.
    const auto before = test::tree_digest(source);
    const QString password = shape.encrypted ? PASSWORD : QString();
    QStringList texts;
    // measure_source_size makes the run fill source_bytes, so the marker gets a number instead of
    // null.
    const CompactResult result =
        compact_backup(source, password, [&texts](const QString& text) { texts.append(text); },
                       {.measure_source_size = true});

    // The package is a sibling of the source, named after it with -QBK-Minimal appended.
    const QString expected_path = backups() + QStringLiteral("/00008110-ABC-QBK-Minimal");
    EXPECT_EQ(result.path, expected_path);
    EXPECT_EQ(entries(backups()),
              (QStringList{QStringLiteral("00008110-ABC"), QStringLiteral("00008110-ABC-QBK-Minimal")}))
        << "no work folder is left beside them";
    EXPECT_EQ(test::tree_digest(source), before) << "the source is only read";

    // The package: root metadata, the kept stored files at the two-level location, and the marker.
    const std::vector<KeptRow> rows = _manifest_rows(source, password);
    QStringList expected_files = {QStringLiteral("Info.plist"), QStringLiteral("Manifest.db"),
                                  QStringLiteral("Manifest.plist"), QStringLiteral("Quillbrook-Minimal.json"),
                                  QStringLiteral("Status.plist")};
    qint64 kept_bytes = 0;
    for (const KeptRow& row : rows) {
        // The package always uses the two-level layout. The source file is looked up flat or
        // two-level according to the shape.
        const QString stored = row.file_id.left(2) + QLatin1Char('/') + row.file_id;
        expected_files.append(stored);
        const QString original = shape.flat ? row.file_id : stored;
        EXPECT_EQ(test::read_file(result.path + QLatin1Char('/') + stored),
                  test::read_file(source + QLatin1Char('/') + original))
            << "stored files are copied as they are, encrypted ones still encrypted";
        // Sums the source payload sizes, which must equal retained_bytes, and also the marker's
        // retained_payload_bytes.
        kept_bytes += QFileInfo(source + QLatin1Char('/') + original).size();
    }
    expected_files.sort();
    QStringList files;
    for (const auto& [file, hash] : test::tree_digest(result.path)) {
        files.append(file);
    }
    EXPECT_EQ(files, expected_files);
    for (const QString& name : {QStringLiteral("Manifest.db"), QStringLiteral("Manifest.plist"),
                                QStringLiteral("Info.plist"), QStringLiteral("Status.plist")}) {
        EXPECT_EQ(test::read_file(result.path + QLatin1Char('/') + name),
                  test::read_file(source + QLatin1Char('/') + name));
    }
    // The Messages database is first in manifest order, so rows[0] is the one whose header can be
    // checked.
    ASSERT_EQ(rows[0].relative_path, SMS_DB);
    // A plain source's copy starts with the SQLite header, while an encrypted one's does not,
    // because payloads are copied byte for byte.
    EXPECT_EQ(test::read_file(result.path + QLatin1Char('/') + rows[0].file_id.left(2) + QLatin1Char('/') +
                              rows[0].file_id)
                  .startsWith("SQLite format 3"),
              !shape.encrypted)
        << "an encrypted backup's copy stays encrypted";

    // The result record.
    EXPECT_EQ(result.info.path, expected_path);
    EXPECT_EQ(result.info.device_name, QString::fromUtf8("Zo\xc3\xab's iPhone"));
    EXPECT_EQ(result.info.encrypted, shape.encrypted);
    EXPECT_EQ(result.retained_files, 4);
    EXPECT_EQ(result.selected_files, 4);
    EXPECT_EQ(result.missing_files, 0);
    EXPECT_EQ(result.retained_bytes, kept_bytes);
    // Size of the four root metadata files, which are copied unchanged into the package.
    const qint64 metadata = QFileInfo(source + QStringLiteral("/Manifest.db")).size() +
                            QFileInfo(source + QStringLiteral("/Manifest.plist")).size() +
                            QFileInfo(source + QStringLiteral("/Info.plist")).size() +
                            QFileInfo(source + QStringLiteral("/Status.plist")).size();
    // The marker as first written lacked the validation record.
    const QByteArray marker_bytes = test::read_file(result.path + QLatin1Char('/') + MINIMAL_MARKER);
    // The marker is written twice. The first version ends where the validation record now starts,
    // and is then closed by a two-byte newline and brace.
    const qsizetype validation = marker_bytes.indexOf(",\n  \"messages_validation\"");
    ASSERT_GT(validation, 0);
    // So package_bytes counts the first marker: for example, if validation begins at offset 600,
    // that marker was 602 bytes.
    EXPECT_EQ(result.package_bytes, kept_bytes + metadata + validation + 2);
    // Equals a fresh _tree_size of the source because measure_source_size was set.
    EXPECT_EQ(result.source_bytes, _tree_size(source));
    // Nothing is reclaimed, since the source is never deleted.
    EXPECT_EQ(result.reclaimed_bytes, 0);
    EXPECT_EQ(result.encrypted, shape.encrypted);
    EXPECT_EQ(result.strategy, QStringLiteral("copy"));
    EXPECT_EQ(result.hardlinked_files, 0);
    // Eight copies: four payloads plus the four root metadata files. No hard links are made in
    // copy mode.
    EXPECT_EQ(result.copied_files, 8);
    EXPECT_GT(result.elapsed_seconds, 0);
    EXPECT_FALSE(result.source_deleted);
    EXPECT_TRUE(result.cleanup_error.isEmpty());

    // The marker.
    EXPECT_TRUE(is_minimal_backup(result.path));
    EXPECT_FALSE(marker_bytes.endsWith('\n'));
    EXPECT_TRUE(marker_bytes.contains("\"source_device_name\": \"Zo\\u00eb's iPhone\""));
    const Json marker = Json::parse(marker_bytes.toStdString());
    // created_utc uses the utc_timestamp_text form: whole seconds, an optional six-digit fraction,
    // and a +00:00 offset.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?\\+00:00$"))
            .match(QString::fromStdString(marker["created_utc"].get<std::string>()))
            .hasMatch());
    EXPECT_EQ(marker["encrypted"], shape.encrypted);
    EXPECT_EQ(marker["retained_payload_files"], 4);
    EXPECT_EQ(marker["manifest_selected_files"], 4);
    EXPECT_EQ(marker["missing_selected_payloads"], Json::array());
    EXPECT_EQ(marker["retained_payload_bytes"], kept_bytes);
    EXPECT_EQ(marker["source_backup_bytes"], result.source_bytes);
    EXPECT_EQ(marker["copied_files"], 8);
    EXPECT_EQ(marker["messages_validation"],
              (Json{{"message_count", 3}, {"chat_count", 2}, {"quick_check", "ok"}}));

    // Progress in order, counted files and sizes in it.
    ASSERT_GE(texts.size(), 6);
    // The test expects the copy-mode fallback text on this drive, which matches strategy "copy"
    // and zero hard links.
    EXPECT_EQ(texts.mid(0, 3),
              (QStringList{QStringLiteral("Reading backup manifest and locating Messages data..."),
                           QStringLiteral("Optimized links are unavailable on this drive; using "
                                          "compatibility copy mode..."),
                           QStringLiteral("Saving required backup metadata...")}));
    EXPECT_TRUE(texts[3].startsWith(QStringLiteral("Preparing Quillbrook data... 1 / 4 files \u2022 ")));
    // The second-to-last text is the last per-file update: all 4 files, with kept_bytes formatted
    // by format_gb.
    EXPECT_TRUE(texts[texts.size() - 2].startsWith(
        QStringLiteral("Preparing Quillbrook data... 4 / 4 files \u2022 ") + format_gb(kept_bytes) +
        QStringLiteral(" retained \u2022 ")))
        << texts[texts.size() - 2].toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Validating reduced backup..."));

    // The copy is an ordinary backup: discovery lists it and the reader opens and extracts from it.
    EXPECT_EQ(scan_backups({}, QStringList{backups()}).size(), 2U);
    // The package opens with the same password as its source, because the manifest files were
    // copied unchanged.
    BackupReader reader(result.path, shape.encrypted ? std::optional<QString>(PASSWORD) : std::nullopt);
    const QString extracted = reader.extract_file(SMS_DB, home.file(QStringLiteral("check/sms.db")));
    EXPECT_EQ(validate_sms_database(extracted).message_count, 3);
    // A camera photo that was not kept must raise Error when extracted.
    EXPECT_THROW(reader.extract_file(QStringLiteral("Media/DCIM/100APPLE/IMG_0002.HEIC"),
                                     home.file(QStringLiteral("check/x"))),
                 Error)
        << "a file left out reads as missing";
}

// The four combinations of encrypted and flat, named, for example, PlainTwoLevel or EncryptedFlat.
INSTANTIATE_TEST_SUITE_P(Shapes, CompactionShapes,
                         ::testing::Values(test::SourceShape{}, test::SourceShape{.flat = true},
                                           test::SourceShape{.encrypted = true},
                                           test::SourceShape{.encrypted = true, .flat = true}),
                         [](const ::testing::TestParamInfo<test::SourceShape>& shape) {
                             return std::string(shape.param.encrypted ? "Encrypted" : "Plain") +
                                    (shape.param.flat ? "Flat" : "TwoLevel");
                         });

// The owner record of a work folder left by a compaction of process pid on this computer or another.
QByteArray owner_record(qint64 pid, const QString& host = QSysInfo::machineHostName()) {
    // Three key=value lines. The host defaults to this machine, so in most cases the pid alone
    // decides whether the run counts as still going.
    return QStringLiteral("pid=%1\nhost=%2\npurpose=backup-reduction\n").arg(pid).arg(host).toUtf8();
}

// Work folders of killed compactions beside the source go at the start of the next one, whichever backup
// they were for; those of a compaction that still runs, of another computer, or made a moment ago by a
// run that has not written its record yet, stay.
TEST_F(Compaction, SecondRunGetsATimeSuffixAndLeftoversOfKilledRunsGo) {
    const QString source = write(test::compaction_source());
    // The first run takes the plain name, so the second must add a time suffix.
    EXPECT_EQ(compact_backup(source).path, backups() + QStringLiteral("/00008110-ABC-QBK-Minimal"));
    // Makes a hidden .building folder with a partial Manifest.db, and writes an owner record only
    // when one is given.
    const auto leave = [&](const char* name, const QByteArray& owner) {
        const QString folder = backups() + u'/' + QLatin1String(name);
        test::write_file(folder + QStringLiteral("/Manifest.db"), "partial");
        if (!owner.isEmpty()) {
            test::write_file(folder + QStringLiteral("/.quillbrook-owner"), owner);
        }
        return folder;
    };
    // Pid 999999 is used as a process that is not running. The test expects this folder removed,
    // as well as those of the same dead pid for the plain name and for the ABCD backup.
    leave(".00008110-ABC-QBK-Minimal-101010.building", owner_record(999999));
    leave(".00008110-ABC-QBK-Minimal.building", owner_record(999999));
    leave(".00008110-ABCD-QBK-Minimal.building", owner_record(999999));
    // No owner record, with a modification time 48 hours back, so the test expects it removed as
    // an old leftover.
    const QString ancient = leave(".00008110-OLD-QBK-Minimal.building", {});
    std::filesystem::last_write_time(ancient.toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    // The test process's parent is alive, so this folder must stay.
    leave(".00008110-XYZ-QBK-Minimal.building", owner_record(::getppid()));
    // A record from another host must stay whatever its pid.
    leave(".00008110-XY-QBK-Minimal.building", owner_record(999999, QStringLiteral("another-computer")));
    // No record but fresh, as if its run had not yet written one, so it stays.
    leave(".00008110-XW-QBK-Minimal.building", {});
    // Kept in the expected listing, unlike the six-digit -101010 folder of the same dead pid, so
    // only a six-digit time suffix is matched as a work folder of this backup.
    leave(".00008110-ABC-QBK-Minimal-1010.building", owner_record(999999));

    // A trailing slash on the source path must still give the same base name.
    const CompactResult second = compact_backup(source + QLatin1Char('/'));
    const QString name = QFileInfo(second.path).fileName();
    // Suffix HHMMSS with the hour limited to 00–23 and minutes and seconds to 00–59.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^00008110-ABC-QBK-Minimal-([01]\\d|2[0-3])[0-5]\\d[0-5]\\d$"))
            .match(name)
            .hasMatch())
        << name.toStdString();
    EXPECT_EQ(entries(backups()), (QStringList{QStringLiteral(".00008110-ABC-QBK-Minimal-1010.building"),
                                               QStringLiteral(".00008110-XW-QBK-Minimal.building"),
                                               QStringLiteral(".00008110-XY-QBK-Minimal.building"),
                                               QStringLiteral(".00008110-XYZ-QBK-Minimal.building"),
                                               QStringLiteral("00008110-ABC"),
                                               QStringLiteral("00008110-ABC-QBK-Minimal"), name}));
    // Published without its working files.
    EXPECT_FALSE(QFileInfo::exists(second.path + QStringLiteral("/.quillbrook-owner")));
    EXPECT_FALSE(QFileInfo::exists(second.path + QStringLiteral("/.quillbrook-incomplete")));
}

// Two compactions of one backup at once (two windows, or a window and the command line) never build in
// one folder nor remove each other's: both finish, under the two names.
TEST_F(Compaction, TwoCompactionsOfOneBackupAtOnceBothFinish) {
    const QString source = write(test::compaction_source());
    // A compaction of another process that still runs holds the plain name's work folder.
    const QString running = backups() + QStringLiteral("/.00008110-ABC-QBK-Minimal.building");
    test::write_file(running + QStringLiteral("/Manifest.db"), "being copied");
    test::write_file(running + QStringLiteral("/.quillbrook-owner"), owner_record(::getppid()));
    const CompactResult beside = compact_backup(source);
    EXPECT_TRUE(QFileInfo(beside.path).fileName().startsWith(QStringLiteral("00008110-ABC-QBK-Minimal-")));
    EXPECT_EQ(test::read_file(running + QStringLiteral("/Manifest.db")), "being copied");
    // Both are removed so the two threads start from an empty Backups beside the source and race
    // for the plain name.
    ASSERT_TRUE(QDir(running).removeRecursively());
    ASSERT_TRUE(QDir(beside.path).removeRecursively());

    std::vector<std::string> failures;
    std::vector<QString> made(2);
    std::mutex lock;
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i) {
        runs.emplace_back([&, i] {
            try {
                // Each thread writes only its own slot of made. failures is shared, so it is only
                // appended under the lock.
                made[static_cast<size_t>(i)] = compact_backup(source).path;
            } catch (const Error& error) {
                const std::lock_guard<std::mutex> guard(lock);
                failures.push_back(error.message().toStdString());
            }
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    // The streamed message is evaluated only when the expectation fails, so front() runs only on a
    // non-empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_NE(made[0], made[1]);
    for (const QString& path : made) {
        EXPECT_TRUE(is_minimal_backup(path)) << path.toStdString();
    }
    // Neither run leaves a work folder, so neither removed the other's while it was in use.
    EXPECT_EQ(entries(backups()).filter(QStringLiteral(".building")), QStringList());
}

// A drive that cannot hold the copy is found before anything is copied, not once it is full.
TEST_F(Compaction, RefusesWhenTheDriveCannotHoldTheCopy) {
    const QString source = write(test::compaction_source());
    qint64 metadata = 0;
    for (const QString& name : ROOT_METADATA) {
        // Adds every root metadata file, clamping any negative size to 0.
        metadata += std::max<qint64>(0, QFileInfo(source + u'/' + name).size());
    }
    // A first run measures retained_bytes; its package is removed so the real attempt starts
    // clean.
    const CompactResult first = compact_backup(source);
    ASSERT_TRUE(QDir(first.path).removeRecursively());
    // Payload bytes plus root metadata, with the marker not included, is the figure both the
    // message and the check use.
    const qint64 needed = first.retained_bytes + metadata;
    QStringList asked;
    CompactOptions options;
    // Records which path is queried and reports one byte less than needed.
    options.free_space = [&](const QString& path) {
        asked << path;
        return needed - 1;
    };
    const auto before = test::tree_digest(backups());
    EXPECT_EQ(
        failure([&] { compact_backup(source, {}, {}, options); }),
        QStringLiteral("There is not enough free space for the reduced backup: it needs %1, and only %2 is "
                       "free on the drive that holds the backup. The full backup was kept unchanged.")
            .arg(format_gb(needed), format_gb(needed - 1)));
    // Free space is asked exactly once, for the Backups folder where the package will be written.
    EXPECT_EQ(asked, QStringList{backups()});
    EXPECT_EQ(test::tree_digest(backups()), before);
    // Exactly the needed amount is accepted, so refusal happens only when needed exceeds free
    // space.
    options.free_space = [&](const QString&) { return needed; };
    EXPECT_NO_THROW(compact_backup(source, {}, {}, options));
}

// Killed while it checks the copy: the decrypted Messages database it was reading lies in a job workspace
// that only this user can open, never beside the backup, and the next start removes it.
TEST_F(Compaction, TheCheckingCopyOfTheMessagesStaysInAPrivateWorkspace) {
    test::BackupBuilder builder = test::compaction_source({.encrypted = true});
    for (test::BackupEntry& entry : builder.entries()) {
        if (entry.relative_path == SMS_DB) {
            // A 16 MiB Messages database makes the check slow enough for the watcher thread to see
            // the checking copy before it is gone.
            entry.content = test::minimal_sms_db(3, 2, 16 * 1024 * 1024);
        }
    }
    const QString source = write(builder);
    // Copies of the Messages database anywhere below the backups and the workspaces (stored files are
    // named by their identifiers, so only the checking copy has this name).
    const auto copies = [&] {
        QStringList found;
        for (const QString& root : {backups(), workspace_root()}) {
            QDirIterator it(root, {QStringLiteral("sms.db*")}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                found << it.next();
            }
        }
        return found;
    };
    // The child runs the compaction while a detached thread spins until a checking copy exists,
    // then kills its own process with SIGKILL so no cleanup can run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([&] {
            while (copies().isEmpty()) {
            }
            std::raise(SIGKILL);
        }).detach();
        try {
            compact_backup(source, PASSWORD);
        } catch (...) {
        }
        // Reached only if the run ends without the copy being seen; the parent then fails the
        // signal check.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed while checking";
    const QStringList left = copies();
    ASSERT_FALSE(left.isEmpty());
    for (const QString& copy : left) {
        // Each copy must sit one level below workspace_root, in a folder named for the killed
        // child's pid.
        const QFileInfo folder(QFileInfo(copy).path());
        EXPECT_EQ(folder.path(), workspace_root()) << copy.toStdString();
        EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("job-%1-reduction-check-").arg(child)))
            << copy.toStdString();
        // After masking out Qt's current-user bits, exactly owner read, write and execute must
        // remain, so group and others get no access.
        EXPECT_EQ(folder.permissions() &
                      ~QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                QFileDevice::ExeUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            << copy.toStdString();
    }
    // The child's pid is dead, so its job workspace is orphaned and must be removed.
    cleanup_orphaned_workspaces();
    EXPECT_EQ(copies(), QStringList());
}

TEST_F(Compaction, RepeatedFileIdentifiersAreCopiedOnce) {
    const QString source = write(test::compaction_source());
    // A manifest without a unique key on fileID, listing every attachment a second time.
    test::rewrite_manifest(built, [](SqliteDb& db) {
        // Rebuilds Files without a unique key and adds each attachment a second time under
        // OtherDomain with the same fileID.
        db.exec(QStringLiteral(
            "CREATE TABLE Copy AS SELECT * FROM Files; DROP TABLE Files;"
            "CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
            "INSERT INTO Files SELECT * FROM Copy;"
            "INSERT INTO Files SELECT fileID, 'OtherDomain', relativePath, flags, file FROM Copy "
            "WHERE relativePath LIKE 'Library/SMS/Attachments/%'; DROP TABLE Copy;"));
    });
    // Four rows plus the two duplicated attachments gives six.
    ASSERT_EQ(_manifest_rows(source, {}).size(), 6U);
    const CompactResult result = compact_backup(source);
    // Selection counts distinct file identifiers, so the duplicates do not raise the count above
    // four.
    EXPECT_EQ(result.selected_files, 4);
    EXPECT_EQ(result.retained_files, 4);
}

struct FailureCase {
    const char* name;
    // Edits the builder before it is written. damage then edits the backup already on disk.
    std::function<void(test::BackupBuilder&)> shape;
    std::function<void(const test::BuiltBackup&)> damage;
    QString password;
    CompactOptions options;
    QString message; // exact, or the start when it ends with "..."
};

class CompactionFailures : public Compaction, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CompactionFailures, LeaveTheSourceAloneAndNothingBehind) {
    const FailureCase& c = GetParam();
    test::BackupBuilder builder = test::compaction_source();
    if (c.shape) {
        c.shape(builder);
    }
    const QString source = write(builder);
    if (c.damage) {
        c.damage(built);
    }
    // Digest of the whole Backups folder, so both source changes and leftovers are caught.
    const auto before = test::tree_digest(backups());
    const QString message = failure([&] { compact_backup(source, c.password, {}, c.options); });
    // A case message ending in "..." is compared as a prefix, for texts that append details from
    // SQLite.
    if (c.message.endsWith(QLatin1String("..."))) {
        EXPECT_TRUE(message.startsWith(c.message.chopped(3))) << message.toStdString();
    } else {
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(test::tree_digest(backups()), before) << "nothing changed, nothing left behind";
    // Only the source remains: no package and no hidden work folder.
    EXPECT_EQ(entries(backups()), QStringList{QStringLiteral("00008110-ABC")});
}

// One missing payload: used for a payload that is absent, empty, unresolvable or linked outside
// the backup, all of which count as missing.
const QString MISSING_ONE = QStringLiteral("1 required Messages/Contacts payload file(s) could not be found. "
                                           "The full iPhone backup was kept unchanged.");

// Changes only the IMG_0001.JPG attachment entry, leaving the other kept files intact.
void set_attachment(test::BackupBuilder& builder, const std::function<void(test::BackupEntry&)>& change) {
    for (test::BackupEntry& entry : builder.entries()) {
        if (entry.relative_path.endsWith(QLatin1String("IMG_0001.JPG"))) {
            change(entry);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactionFailures,
    ::testing::Values(
        FailureCase{"DeleteSource",
                    {},
                    {},
                    {},
                    {.delete_source = true},
                    QStringLiteral(
                        "Deleting or replacing the source backup is disabled in Quillbrook 1.0.0. Create a "
                        "separate verified Quillbrook archive and keep the original backup unchanged.")},
        FailureCase{
            "NotABackup",
            {},
            [](const test::BuiltBackup& b) { QFile::remove(b.path + QStringLiteral("/Manifest.plist")); },
            {},
            {},
            QStringLiteral("The completed iPhone backup could not be validated before processing.")},
        FailureCase{"EncryptedWithoutPassword",
                    [](test::BackupBuilder& b) { b.encrypt({.password = PASSWORD}); },
                    {},
                    {},
                    {},
                    BackupPasswordRequired().message()},
        FailureCase{"WrongPassword",
                    [](test::BackupBuilder& b) { b.encrypt({.password = PASSWORD}); },
                    {},
                    QStringLiteral("nope"),
                    {},
                    QStringLiteral("The backup password is incorrect.")},
        FailureCase{
            "NoMessagesRow",
            [](test::BackupBuilder& b) {
                for (test::BackupEntry& e : b.entries()) {
                    if (e.relative_path == SMS_DB) {
                        // Renamed, so no manifest row has the Messages database path.
                        e.relative_path = QStringLiteral("Library/SMS/sms-old.db");
                    }
                }
            },
            {},
            {},
            {},
            QStringLiteral("Messages database was not found in the completed iPhone backup. The full backup "
                           "was kept unchanged.")},
        FailureCase{
            "MissingAttachment",
            [](test::BackupBuilder& b) { set_attachment(b, [](auto& e) { e.store_payload = false; }); },
            {},
            {},
            {},
            MISSING_ONE},
        FailureCase{"EmptyAttachment",
                    [](test::BackupBuilder& b) { set_attachment(b, [](auto& e) { e.content.clear(); }); },
                    {},
                    {},
                    {},
                    MISSING_ONE},
        FailureCase{"BadFileIdentifier",
                    [](test::BackupBuilder& b) {
                        // The identifier points outside its stored location, so the payload cannot
                        // be resolved.
                        set_attachment(b, [](auto& e) { e.file_id = QStringLiteral("../../Info.plist"); });
                    },
                    {},
                    {},
                    {},
                    MISSING_ONE},
        FailureCase{"LinkOutOfTheBackup",
                    {},
                    [](const test::BuiltBackup& b) {
                        const QString id = test::backup_file_id(
                            QStringLiteral("MediaDomain"),
                            QStringLiteral("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"));
                        const QString stored = b.path + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id;
                        // Two levels above the backup folder, which is outside Backups.
                        const QString outside =
                            QDir::cleanPath(b.path + QStringLiteral("/../../outside.jpg"));
                        test::write_file(outside, "not from this backup");
                        QFile::remove(stored);
                        // Replaces the stored payload with a link to that outside file.
                        QFile::link(outside, stored);
                    },
                    {},
                    {},
                    MISSING_ONE},
        FailureCase{"MessagesDatabaseDamaged",
                    [](test::BackupBuilder& b) {
                        for (test::BackupEntry& e : b.entries()) {
                            if (e.relative_path == SMS_DB) {
                                // 4096 bytes that are not SQLite, so opening fails with the SQLite
                                // error prefix.
                                e.content = QByteArray(4096, 'x');
                            }
                        }
                    },
                    {},
                    {},
                    {},
                    QStringLiteral("The Messages database could not be read as SQLite: ...")},
        FailureCase{"MessagesDatabaseLacksTables",
                    [](test::BackupBuilder& b) {
                        // A scratch SQLite file with only a handle table, so both chat and message
                        // are reported missing.
                        test::TempHome scratch;
                        {
                            SqliteDb db = SqliteDb::open(scratch.file(QStringLiteral("x.db")),
                                                         SqliteDb::Mode::ReadWriteCreate);
                            db.exec(QStringLiteral("CREATE TABLE handle (id TEXT)"));
                        }
                        for (test::BackupEntry& e : b.entries()) {
                            if (e.relative_path == SMS_DB) {
                                e.content = test::read_file(scratch.file(QStringLiteral("x.db")));
                            }
                        }
                    },
                    {},
                    {},
                    {},
                    QStringLiteral("Messages database is missing required table(s): chat, message")}),
    [](const ::testing::TestParamInfo<FailureCase>& c) { return std::string(c.param.name); });

// A status callback that throws (the desktop's cancellation) ends the compaction at that point.
TEST_F(Compaction, CancellingThroughTheStatusCallbackRemovesTheWorkFolder) {
    const QString source = write(test::compaction_source());
    const auto before = test::tree_digest(backups());
    // Each pass throws from the callback at a different step. Checking Backups after each pass
    // proves every pass removed its own work folder.
    for (const QString& stop_at :
         {QStringLiteral("Saving required"), QStringLiteral("Preparing"), QStringLiteral("Validating")}) {
        EXPECT_THROW(compact_backup(source, {},
                                    [&](const QString& text) {
                                        if (text.startsWith(stop_at)) {
                                            throw OperationCancelled();
                                        }
                                    }),
                     OperationCancelled);
        EXPECT_EQ(test::tree_digest(backups()), before) << stop_at.toStdString();
        EXPECT_EQ(entries(backups()), QStringList{QStringLiteral("00008110-ABC")});
    }
}

// A process killed at any step leaves the source as it was and nothing under the final name; the hidden
// work folder it leaves is not listed as a backup and goes with the next compaction.
TEST_F(Compaction, KilledRunsLeaveNoPackageAndTheNextRunCleansUp) {
    const QString source = write(test::compaction_source({.encrypted = true}));
    const auto before = test::tree_digest(source);
    const QString final_path = backups() + QStringLiteral("/00008110-ABC-QBK-Minimal");
    // Kill points span mode selection, metadata, the first and last payload, and validation.
    for (const QString& kill_at :
         {QStringLiteral("Optimized links"), QStringLiteral("Saving required"),
          QStringLiteral("Preparing Quillbrook data... 1 /"),
          QStringLiteral("Preparing Quillbrook data... 4 /"), QStringLiteral("Validating")}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                compact_backup(source, PASSWORD, [&](const QString& text) {
                    if (text.startsWith(kill_at)) {
                        // SIGKILL from inside the callback ends the process at once, so no
                        // destructor or catch block runs.
                        std::raise(SIGKILL);
                    }
                });
            } catch (...) {
            }
            // Reached only if the kill text never appeared; the parent's signal check then fails.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill_at.toStdString();
        EXPECT_EQ(test::tree_digest(source), before) << kill_at.toStdString();
        EXPECT_FALSE(QFileInfo::exists(final_path)) << kill_at.toStdString();
        // The hidden plain work folder remains after each kill. Its recorded pid is dead, so the
        // next iteration's run may clear it.
        EXPECT_TRUE(QFileInfo::exists(backups() + QStringLiteral("/.00008110-ABC-QBK-Minimal.building")));
        // Discovery still lists only the source, never the unfinished work folder.
        EXPECT_EQ(scan_backups({}, QStringList{backups()}).size(), 1U)
            << "the unfinished copy is never listed";
    }
    // A normal run then takes the plain name and removes the leftover work folder.
    const CompactResult result = compact_backup(source, PASSWORD);
    EXPECT_EQ(result.path, final_path);
    EXPECT_EQ(entries(backups()),
              (QStringList{QStringLiteral("00008110-ABC"), QStringLiteral("00008110-ABC-QBK-Minimal")}));
    EXPECT_EQ(test::tree_digest(source), before);
}

// A disk that fills up in the middle of a copy: the file-size limit makes writes past 64 KB fail the way
// a full disk does.
TEST_F(Compaction, AFailedWriteRemovesTheWorkFolder) {
    test::BackupBuilder builder = test::compaction_source();
    // A 512 KiB attachment cannot be written under a 64 KiB file-size limit.
    set_attachment(builder, [](test::BackupEntry& e) { e.content = QByteArray(512 * 1024, 'j'); });
    const QString source = write(builder);
    const auto before = test::tree_digest(backups());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, an oversized write fails with EFBIG instead of killing the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    // Only the soft limit is lowered, so the saved value can be restored afterwards.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString message = failure([&] { compact_backup(source); });
    // Restored straight after the run so later test output and files are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    // The message names the file inside the hidden work folder, followed by the system's text for
    // EFBIG.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not write ") + backups() +
                                   QStringLiteral("/.00008110-ABC-QBK-Minimal.building/")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(": File too large. The full backup was kept unchanged.")))
        << message.toStdString();
    // The partly written work folder is removed, so Backups is exactly as before.
    EXPECT_EQ(test::tree_digest(backups()), before);
}

} // namespace
} // namespace qb
