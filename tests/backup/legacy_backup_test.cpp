/*
 * Tests how BackupReader reads backups in the older Manifest.mbdb format. Some cases use a private
 * copy of a real encrypted sample; others use backups written by BackupBuilder and then damaged
 * byte by byte. Each case goes through the reader's public path: inspect_backup, constructing a
 * BackupReader with or without a password, build_file_lookup, find_file_candidates and
 * extract_file or extract_manifest_row. Each result is checked either against exact bytes or
 * against an Error's kind and message. Failed extractions must also leave no output file behind,
 * even when one was there before.
 */
#include "backup/backup_reader.h"
#include "backup/discovery.h"
#include "backup/legacy_backup.h"
#include "backup/mbdb.h"
#include "common/error.h"
#include "support/backup_builder.h"
#include "support/failure_text.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::backup_file_id;
using test::BackupBuilder;
using test::BackupEntry;
using test::error_of;
using test::IndexFormat;

// Domain and path names shared by the cases; SMS_DB and BOOK are the two data files the real
// sample keeps.
const QString HOME = QStringLiteral("HomeDomain");
const QString MEDIA = QStringLiteral("MediaDomain");
const QString SMS_DB = QStringLiteral("Library/SMS/sms.db");
const QString BOOK = QStringLiteral("Library/AddressBook/AddressBook.sqlitedb");
// Password of the real sample; the wrong-password case differs from it only in its last digit.
const QString REAL_PASSWORD = QStringLiteral("20201225");

// A private copy of the real encrypted iOS 9.3.6 backup (two of its data files kept), or empty.
QString copy_real_backup(const test::TempHome& home) {
    const QString folder = test::realdata_file(QStringLiteral("multifreded-hv20/day23/Backup"));
    // An empty result is passed on unchanged so callers can skip when the sample is absent.
    if (folder.isEmpty()) {
        return {};
    }
    // The copy lives inside the temporary home, so it goes away with it.
    const QString copy = home.file(QStringLiteral("Santas Phone"));
    QDir().mkpath(copy);
    // Only plain files are listed and copied; subfolders of the sample are left out.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile::copy(folder + QLatin1Char('/') + name, copy + QLatin1Char('/') + name);
        // Owner read and write are set on each copy, so the test can write and remove it whatever
        // the sample's own permissions are.
        QFile::setPermissions(copy + QLatin1Char('/') + name,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return copy;
}

TEST(RealLegacyBackup, OpensWithItsPasswordAndBothFilesDecryptToTheKnownPlaintext) {
    // expected_sms and expected_book name the reference plaintexts from the sample's decrypted
    // copy.
    QB_REALDATA_OR_SKIP(expected_sms,
                        "multifreded-hv20/day23/Decrypted_Backup/HomeDomain/Library/SMS/sms.db");
    QB_REALDATA_OR_SKIP(expected_book,
                        "multifreded-hv20/day23/Decrypted_Backup/HomeDomain/Library/AddressBook/"
                        "AddressBook.sqlitedb");
    test::TempHome home;
    const QString copy = copy_real_backup(home);

    // Called without any password, yet it still reports the format, device, version and
    // encryption.
    const std::optional<BackupInfo> info = inspect_backup(copy);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->format, BackupFormat::Mbdb);
    EXPECT_EQ(info->device_name, QStringLiteral("Santas Phone"));
    EXPECT_EQ(info->ios_version, QStringLiteral("9.3.6"));
    EXPECT_TRUE(info->encrypted);
    // The Mbdb format is shown to users with the words "older backup format" after the version.
    EXPECT_EQ(backup_version_text(*info), QStringLiteral("iOS 9.3.6 (older backup format)"));

    // The password is checked when the reader is built (see the next test), so a reader built here
    // already holds working keys.
    BackupReader reader(copy, REAL_PASSWORD);
    EXPECT_EQ(reader.format(), BackupFormat::Mbdb);
    // References avoid copies; each entry pairs a relative path with the reference file it must
    // match.
    const struct {
        const QString& relative;
        const QString& expected;
    } files[] = {{SMS_DB, expected_sms}, {BOOK, expected_book}};
    for (const auto& file : files) {
        // Output is named after the last path component, for example out/sms.db.
        const QString out = home.file(QStringLiteral("out/") + QFileInfo(file.relative).fileName());
        // The whole decrypted file must equal the reference byte for byte, although the index
        // records a smaller size for both files.
        reader.extract_file(QStringLiteral("~/") + file.relative, out, HOME);
        // The index records 118,784 and 282,624 bytes; the files hold 176,128 and 307,200.
        EXPECT_EQ(test::read_file(out), test::read_file(file.expected)) << file.relative.toStdString();
    }

    // The rest of the index is there to look up; its stored files are not.
    const FileLookup lookup = reader.build_file_lookup();
    // 321 is also the number of records with flags 1 that mbdb_test counts in the same index, and
    // the count the SQL below returns.
    EXPECT_EQ(lookup.row_count(), 321);
    // The static, cached search runs over the lookup built above rather than asking the reader
    // again.
    const FileCandidates photo = BackupReader::find_file_candidates_cached(
        QStringLiteral("Media/DCIM/100APPLE/IMG_0003.JPG"), &lookup);
    // An Exact match means the full relative path was found, so front() is the row for that photo.
    ASSERT_EQ(photo.match_type, MatchType::Exact);
    EXPECT_EQ(photo.rows.front().domain, QStringLiteral("CameraRollDomain"));
    // The row exists in the index, but its data file was not kept in the sample, so extraction
    // must fail.
    const Error missing = error_of([&] {
        reader.extract_manifest_row(photo.rows.front(), home.file(QStringLiteral("out/IMG_0003.JPG")));
    });
    EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.message(), QStringLiteral("Data file not found for Media/DCIM/100APPLE/IMG_0003.JPG"));
    // A failed extraction creates no output file.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("out/IMG_0003.JPG"))));
    // SQL asked of the backup reads the same index.
    EXPECT_EQ(
        reader.manifest_query_one(QStringLiteral("SELECT COUNT(*) FROM Files WHERE flags = 1"))->value(0),
        QVariant(qint64{321}));
}

TEST(RealLegacyBackup, AWrongOrMissingPasswordIsRefusedAsForNewerBackups) {
    test::TempHome home;
    const QString copy = copy_real_backup(home);
    // Skips when the sample is absent, because copy_real_backup then returns an empty path.
    if (copy.isEmpty()) {
        GTEST_SKIP() << "real-world sample not available";
    }
    // Both a missing password and an empty one lead to the same request for a password; only a
    // wrong one is called incorrect.
    const struct {
        std::optional<QString> password;
        const char* message;
    } cases[] = {
        {QStringLiteral("20201224"), "The backup password is incorrect."},
        {std::nullopt, "This backup is encrypted. Enter the backup password."},
        {QString(), "This backup is encrypted. Enter the backup password."},
    };
    for (const auto& c : cases) {
        // Building the reader is enough to raise the error; no extraction is attempted.
        const Error error = error_of([&] { BackupReader reader(copy, c.password); });
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
}

// Encrypted backups of the older format: the phone's recorded size is not the content's length.
TEST(LegacyEncryptedBackup, FilesComeBackWholeWhateverSizeTheIndexRecords) {
    test::TempHome home;
    // 100,000 random bytes plus "end" make 100,003 bytes, which is not a multiple of 16, so the
    // last block is partly padding.
    const QByteArray content = test::random_bytes(100000) + "end";
    BackupBuilder builder;
    // A low iteration count keeps password key derivation cheap in tests.
    builder.index_format(IndexFormat::Mbdb).encrypt({.password = QStringLiteral("pw"), .iterations = 2});
    // The recorded sizes are smaller than the content, larger, unset, zero, or set on an empty
    // file; the 32-byte case is an exact multiple of the block size.
    const struct {
        const char* name;
        std::optional<quint64> recorded;
        QByteArray content;
    } cases[] = {
        {"smaller.bin", 4096, content},        {"larger.bin", 900000, content},
        {"exact.bin", std::nullopt, content},  {"zero.bin", 0, content},
        {"block.bin", 7, QByteArray(32, 'b')}, // a whole padding block follows
        {"empty.bin", 123, QByteArray()},
    };
    for (const auto& c : cases) {
        BackupEntry entry;
        entry.domain = HOME;
        entry.relative_path = QStringLiteral("Library/") + QString::fromLatin1(c.name);
        entry.content = c.content;
        // Only the exact.bin case leaves recorded_size unset.
        entry.recorded_size = c.recorded;
        builder.add(entry);
    }
    const QString path = builder.write(home.file(QStringLiteral("backup"))).path;
    BackupReader reader(path, QStringLiteral("pw"));
    for (const auto& c : cases) {
        const QString out = home.file(QStringLiteral("out/") + QString::fromLatin1(c.name));
        reader.extract_file(QStringLiteral("Library/") + QString::fromLatin1(c.name), out);
        // Every file must come back in full, so the length comes from the stored data and not from
        // the recorded size.
        EXPECT_EQ(test::read_file(out), c.content) << c.name;
    }
}

TEST(LegacyEncryptedBackup, DamagedFilesAndKeysAreRefusedAndLeaveNothing) {
    test::TempHome home;
    BackupBuilder builder;
    builder.index_format(IndexFormat::Mbdb).encrypt({.password = QStringLiteral("pw"), .iterations = 2});
    // Each name picks one kind of damage, applied after the backup is written.
    for (const char* name : {"padding", "truncated", "short-key", "no-key", "empty-no-key"}) {
        BackupEntry entry;
        entry.domain = HOME;
        entry.relative_path = QStringLiteral("Library/") + QString::fromLatin1(name);
        // Only empty-no-key gets empty content; the others share one short text.
        entry.content =
            QString::fromLatin1(name) == QLatin1String("empty-no-key") ? QByteArray() : "some content";
        // Both names containing "no-key" are written without a key record.
        entry.with_key = !QString::fromLatin1(name).contains(QLatin1String("no-key"));
        builder.add(entry);
    }
    const test::BuiltBackup built = builder.write(home.file(QStringLiteral("backup")));
    // Maps a name to its stored data file, whose name is backup_file_id of the domain and path.
    const auto stored = [&](const char* name) {
        return built.path + QLatin1Char('/') +
               backup_file_id(HOME, QStringLiteral("Library/") + QString::fromLatin1(name));
    };
    // The last block decrypts to garbage instead of padding; a file cut off mid-block.
    QByteArray bytes = test::read_file(stored("padding"));
    bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ 0x55);
    test::write_file(stored("padding"), bytes);
    // Fifteen bytes are not a multiple of the 16-byte block, so the file cannot be decrypted.
    test::write_file(stored("truncated"), test::read_file(stored("truncated")).left(15));
    // A key record one byte short, rewritten in the index itself.
    const MbdbIndex parsed = MbdbIndex::parse(test::read_file(built.path + QStringLiteral("/Manifest.mbdb")));
    QByteArray index = test::MBDB_HEADER;
    for (const MbdbRecord& r : parsed.records()) {
        QByteArray raw = parsed.raw(r).toByteArray();
        if (parsed.text(r.path) == QLatin1String("Library/short-key")) {
            // Offset of the key bytes inside the record; the two bytes just before them hold the
            // key's length.
            const qsizetype key = r.encryption_key.offset - r.start;
            // The length becomes 0x002b (43, high byte first) and only the first 43 of the 44 key
            // bytes are kept, so the record still parses but its key is one byte short.
            raw = raw.left(key - 2) + QByteArray("\x00\x2b", 2) + raw.mid(key, 43) + raw.mid(key + 44);
        }
        index += raw;
    }
    test::write_file(built.path + QStringLiteral("/Manifest.mbdb"), index);
    // The stored bytes are replaced, but the refusal expected below names the missing key.
    test::write_file(stored("no-key"), "plain bytes where ciphertext belongs");

    // The reader still opens, because the rewritten index is still well formed.
    BackupReader reader(built.path, QStringLiteral("pw"));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"padding", "The stored file for Library/padding could not be decrypted; the backup may be damaged."},
        {"truncated",
         "The stored file for Library/truncated is damaged: its length is not a multiple of 16 bytes."},
        {"no-key", "The backup holds no encryption key for Library/no-key."},
        {"short-key", "The encryption key of Library/short-key is damaged."},
    };
    for (const auto& c : cases) {
        const QString out = home.file(QStringLiteral("out/") + QString::fromLatin1(c.name));
        // A stale file is planted at each output so the test can check that a failed extraction
        // removes it.
        test::write_file(out, "left from an earlier run");
        const Error error = error_of(
            [&] { reader.extract_file(QStringLiteral("Library/") + QString::fromLatin1(c.name), out); });
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        // Every kind of damage is reported as InvalidData, each with its own sentence.
        EXPECT_EQ(error.kind(), ErrorKind::InvalidData);
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
    }
    // An empty file may come without a key.
    const QString empty_out = home.file(QStringLiteral("out/empty"));
    // Without a key there is nothing to decrypt, and an empty file is accepted.
    EXPECT_NO_THROW(reader.extract_file(QStringLiteral("Library/empty-no-key"), empty_out));
    EXPECT_EQ(test::read_file(empty_out), QByteArray());
}

// Damaged, hostile or oversized indexes, plain or encrypted, give the reader's invalid-data sentence with
// the parser's account below it, and nothing else is read.
TEST(LegacyBackupReader, DamagedIndexesAreRefusedWithASentence) {
    test::MbdbRecordSpec spec;
    spec.path = QByteArray("Library/SMS/sms.db");
    // A well-formed record used as a template for the damaged copies.
    const QByteArray record = test::mbdb_record(spec);
    QByteArray overlong = record;
    overlong[12] = '\x40'; // the path's length, past the end of the index
    // No data at all, an SQLite header, a text longer than the index, and a second record one byte
    // short.
    const struct {
        const char* name;
        QByteArray bytes;
    } indexes[] = {
        {"empty", QByteArray()},
        {"not an index", QByteArray("SQLite format 3\0", 16)},
        {"text past the end", test::MBDB_HEADER + overlong},
        {"cut record", test::MBDB_HEADER + record + record.left(record.size() - 1)},
    };
    // Each damaged index is tried in a plain backup and in an encrypted one, replacing the
    // Manifest.mbdb the builder wrote.
    for (const bool encrypted : {false, true}) {
        test::TempHome home;
        BackupBuilder builder;
        builder.index_format(IndexFormat::Mbdb).add_file(HOME, SMS_DB, "x");
        if (encrypted) {
            builder.encrypt({.password = QStringLiteral("pw"), .iterations = 2});
        }
        const QString path = builder.write(home.file(QStringLiteral("backup"))).path;
        // A password is given only for the encrypted run.
        const std::optional<QString> password =
            encrypted ? std::optional<QString>(QStringLiteral("pw")) : std::nullopt;
        for (const auto& index : indexes) {
            test::write_file(path + QStringLiteral("/Manifest.mbdb"), index.bytes);
            // The refusal may come from the constructor or from build_file_lookup; both run inside
            // error_of.
            const Error error = error_of([&] {
                BackupReader reader(path, password);
                reader.build_file_lookup();
            });
            EXPECT_EQ(error.kind(), ErrorKind::InvalidData) << index.name;
            // The reader's own sentence, with the path in native separators, then a blank line and
            // the parser's message, which begins as shown.
            const QString sentence =
                QStringLiteral(
                    "The backup index (Manifest.mbdb) of the backup in %1 is damaged or is not a "
                    "backup index, so its files cannot be found. Make a new backup of the device, or "
                    "choose another backup.\n\nThe backup index (Manifest.mbdb) is damaged: ")
                    .arg(QDir::toNativeSeparators(path));
            EXPECT_TRUE(error.message().startsWith(sentence))
                << index.name << ": " << error.message().toStdString();
        }
        // One past the size limit is refused before a byte of it is read (the file is a hole).
        {
            // The braces close the file before the reader opens it; resizing writes no data.
            QFile huge(path + QStringLiteral("/Manifest.mbdb"));
            ASSERT_TRUE(huge.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(huge.resize(MBDB_MAX_BYTES + 1));
        }
        // Oversize gets its own short message instead of the damaged-index sentence.
        const Error too_large = error_of([&] { BackupReader(path, password).build_file_lookup(); });
        EXPECT_EQ(too_large.message(), QStringLiteral("The backup's Manifest.mbdb is too large to open."));
        // An index that is a link out of the backup folder is not followed.
        const QString outside = home.file(QStringLiteral("elsewhere.mbdb"));
        test::write_file(outside, test::MBDB_HEADER + record);
        QFile::remove(path + QStringLiteral("/Manifest.mbdb"));
        ASSERT_TRUE(QFile::link(outside, path + QStringLiteral("/Manifest.mbdb")));
        EXPECT_EQ(error_of([&] { BackupReader(path, password).build_file_lookup(); }).kind(),
                  ErrorKind::InvalidData);
    }
}

// Rows a crafted index could use to reach outside the backup are never offered or followed.
TEST(LegacyBackupReader, UnsafePathsAndNamesNeverLeaveTheBackup) {
    test::TempHome home;
    // Both rows share the file name IMG.jpeg; one path climbs out of the backup with "..".
    const QString path =
        BackupBuilder()
            .index_format(IndexFormat::Mbdb)
            .add_file(MEDIA, QStringLiteral("Library/SMS/Attachments/../../../../etc/IMG.jpeg"), "evil")
            .add_file(MEDIA, QStringLiteral("Library/SMS/Attachments/0a/IMG.jpeg"), "good")
            .write(home.file(QStringLiteral("backup")))
            .path;
    BackupReader reader(path);
    const FileLookup lookup = reader.build_file_lookup();
    // Only the attachment with a plain path is expected, as its id, domain and path.
    const std::vector<ManifestRow> safe{
        {backup_file_id(MEDIA, QStringLiteral("Library/SMS/Attachments/0a/IMG.jpeg")), MEDIA,
         QStringLiteral("Library/SMS/Attachments/0a/IMG.jpeg")}};
    // The direct search and the cached search over the lookup both leave the climbing row out.
    EXPECT_EQ(reader.find_file_candidates(QStringLiteral("IMG.jpeg")).rows, safe);
    EXPECT_EQ(BackupReader::find_file_candidates_cached(QStringLiteral("IMG.jpeg"), &lookup).rows, safe);
    // A row made by hand with ".." in its path, which is not in the index, is still refused at
    // extraction.
    const Error unsafe = error_of([&] {
        reader.extract_manifest_row(
            ManifestRow{backup_file_id(MEDIA, QStringLiteral("x")), MEDIA, QStringLiteral("Library/../../x")},
            home.file(QStringLiteral("out/x")));
    });
    EXPECT_EQ(unsafe.message(), QStringLiteral("Unsafe attachment path in backup manifest"));
}

} // namespace
} // namespace qb
