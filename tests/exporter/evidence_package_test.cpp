/*
 * Tests for building and checking an export's evidence package: attachment names, file hashing,
 * the attachment index and export manifest CSV writers, the folder verifier and its text report.
 * PackageTest lays out a temporary package the way an export does. It writes each attachment into
 * Attachments, records it with add, then writes or hand-crafts Attachment_Index.csv. The tests
 * then tamper with files, rows or links and check which bucket of the result each problem lands
 * in. The report tests check the exact wording and layout the verifier's result is turned into.
 */
#include "common/error.h"
#include "exporter/evidence_package.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace qb {
namespace {

// Lower-case hex SHA-256 of a byte array, the form the index writer stores and the verifier
// reports, so test expectations compare directly with result fields.
QString sha_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A package folder built the way an export builds it.
class PackageTest : public ::testing::Test {
protected:
    // Declared before dir and attachments because in-class initializers run in declaration order,
    // and both paths are built from this folder.
    test::TempHome home;
    QString dir = home.file(QStringLiteral("Export"));
    QString attachments = dir + QStringLiteral("/Attachments");
    // One record per add call, in call order; its size also numbers the next attachment.
    std::vector<EvidenceRecord> records;

    // The Attachments folder exists before any test body runs, so a test that writes no index
    // still has a package folder with an attachments folder but no index.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(attachments)); }

    // Writes the file first, then records the same bytes' size and hash, so an untouched package
    // verifies by construction.
    void add(const QString& name, const QByteArray& bytes) {
        test::write_file(attachments + u'/' + name, bytes);
        EvidenceRecord r;
        // Numbers start at 1: the first add gets _evidence_id(1), the second _evidence_id(2), and
        // so on.
        r.attachment = _evidence_id(static_cast<qint64>(records.size()) + 1);
        r.exported_file = name;
        r.original_name = name;
        r.direction = QStringLiteral("Incoming");
        r.sender = QStringLiteral("+15551234567");
        r.bytes = bytes.size();
        r.sha256 = sha_hex(bytes);
        r.message_id = 7;
        records.push_back(r);
    }
    // Writes the index from the current records, so a test can edit a record and call this again
    // to make the index disagree with the files.
    void write_index() { _write_attachment_index(dir + QStringLiteral("/Attachment_Index.csv"), records); }
    // Bypasses the writer so a test can put rows in the index that the writer would never produce.
    void write_index_text(const QByteArray& text) {
        test::write_file(dir + QStringLiteral("/Attachment_Index.csv"), text);
    }
    // Name, size and modification time of everything under a folder.
    static std::map<QString, std::pair<qint64, QDateTime>> snapshot(const QString& root) {
        // Hidden and system entries are included and subfolders are walked, so any file the
        // verifier created or touched would change the map and fail the comparison.
        std::map<QString, std::pair<qint64, QDateTime>> all;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            all[info.filePath()] = {info.size(), info.lastModified()};
        }
        return all;
    }
};

// Each case gives a number, a label, a source filename and the expected name. The label is
// preferred; when it is empty, the last path component of the filename is used; when both are
// empty, "attachment" is used. The number is padded to four digits but never cut, as 10000 shows.
TEST(EvidenceName, NumbersAndCleansNames) {
    // 130 x's and an extension, longer than the 120-character cut, so the extension is lost and
    // only 120 x's remain.
    const QString long_name = QString(130, u'x') + QStringLiteral(".jpg");
    // 119 a's then a surrogate pair: the emoji is the 120th character, but two UTF-16 units, so a
    // cut by code units would split it.
    const QString emoji_name = QString(119, u'a') + QStringLiteral("\U0001F600tail");
    // The 120th character is a space: cut there, the name must not end in it.
    const QString spaced_name = QString(119, u'x') + QStringLiteral(" ") + QString(10, u'y');
    const struct {
        qint64 number;
        QString label;
        QString filename;
        QString expected;
    } cases[] = {
        {1, QStringLiteral("IMG_0042.HEIC"), QString(), QStringLiteral("ATT-0001_IMG_0042.HEIC")},
        {10000, QStringLiteral("a.jpg"), QString(), QStringLiteral("ATT-10000_a.jpg")},
        {12, QString(), QStringLiteral("~/Library/SMS/Attachments/ab/IMG_7.JPG"),
         QStringLiteral("ATT-0012_IMG_7.JPG")},
        {3, QString(), QString(), QStringLiteral("ATT-0003_attachment")},
        {3, QString(), QStringLiteral("folder/"), QStringLiteral("ATT-0003_attachment")},
        {4, QStringLiteral("a<b>:c\"d/e\\f|g?h*.jpg"), QString(),
         QStringLiteral("ATT-0004_a_b_c_d_e_f_g_h_.jpg")},
        {5, QStringLiteral("a<>:|b"), QString(), QStringLiteral("ATT-0005_a_b")},
        {6, QStringLiteral("  ..x.y..  "), QString(), QStringLiteral("ATT-0006_x.y")},
        {7, QStringLiteral("..."), QString(), QStringLiteral("ATT-0007_attachment")},
        {8, long_name, QString(), QStringLiteral("ATT-0008_") + QString(120, u'x')},
        // The cut counts characters, so a character outside the basic plane is kept whole.
        {9, emoji_name, QString(),
         QStringLiteral("ATT-0009_") + QString(119, u'a') + QStringLiteral("\U0001F600")},
        {10, spaced_name, QString(), QStringLiteral("ATT-0010_") + QString(119, u'x')},
        {11, QString(118, u'x') + QStringLiteral(". .z"), QString(),
         QStringLiteral("ATT-0011_") + QString(118, u'x')},
        // Control characters cannot stand in a Windows name.
        {12, QStringLiteral("red\x1b[31m\a\tbell.jpg"), QString(),
         QStringLiteral("ATT-0012_red_[31m_bell.jpg")},
        // Nor may an invisible character change what the name looks like: with the right-to-left
        // override this one shows as "invoiceexe.jpg".
        {13, QStringLiteral("invoice\u202Egpj.exe"), QString(), QStringLiteral("ATT-0013_invoice_gpj.exe")},
        {14, QStringLiteral("a\u200B\u2066b\u2069\u0085c\u2028.txt"), QString(),
         QStringLiteral("ATT-0014_a_b_c_.txt")},
        {15, QStringLiteral("\U0001F468\u200D\U0001F469 family.jpg"), QString(),
         QStringLiteral("ATT-0015_\U0001F468\u200D\U0001F469 family.jpg")},
    };
    // The label is streamed so a failing case names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(_evidence_name(c.number, c.label, c.filename), c.expected) << c.label.toStdString();
    }
}

// Covers a tiny file, an empty file (which must still hash rather than fail) and a file larger
// than a few MiB, and expects a missing file to throw Error rather than return a value.
TEST(FileSha256, HashesSmallEmptyAndMultiBlockFiles) {
    test::TempHome home;
    const QString abc = home.file(QStringLiteral("abc"));
    // The expected value below is the standard SHA-256 test vector for "abc".
    test::write_file(abc, "abc");
    EXPECT_EQ(_file_sha256(abc),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QString empty = home.file(QStringLiteral("empty"));
    test::write_file(empty, {});
    EXPECT_EQ(_file_sha256(empty),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Three MiB plus 17 bytes, so a hash computed in pieces ends on a short last piece.
    QByteArray big(3 * 1048576 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) {
        // A pattern that varies with position, so a piece read twice, skipped or out of order
        // would change the digest.
        big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    const QString big_path = home.file(QStringLiteral("big"));
    test::write_file(big_path, big);
    EXPECT_EQ(_file_sha256(big_path), sha_hex(big));
    EXPECT_THROW(_file_sha256(home.file(QStringLiteral("missing"))), Error);
}

// Fields containing a comma or a double quote are quoted, and inner quotes are doubled: the sender
// becomes "Ann ""Bee"" (+1555)". Fields with only spaces, such as the date, stay bare. Rows end in
// CRLF after a UTF-8 byte-order mark.
TEST(AttachmentIndex, WritesBomCrlfAndMinimalQuoting) {
    test::TempHome home;
    EvidenceRecord r;
    r.attachment = QStringLiteral("ATT-0001");
    r.exported_file = QStringLiteral("ATT-0001_a,b.jpg");
    r.original_name = QStringLiteral("a,b.jpg");
    r.message_date_time = QStringLiteral("2024-03-05 16:07:12 -0500");
    r.direction = QStringLiteral("Incoming");
    r.sender = QStringLiteral("Ann \"Bee\" (+1555)");
    r.mime_type = QStringLiteral("image/jpeg");
    r.bytes = 1234;
    r.sha256 = QString(64, u'a');
    r.message_id = 42;
    const QString path = home.file(QStringLiteral("Attachment_Index.csv"));
    // Pre-existing content proves the writer replaces the file rather than appending to it.
    test::write_file(path, "old content that must go");
    _write_attachment_index(path, {r});
    const QByteArray expected = "\xEF\xBB\xBF"
                                "Attachment,ExportedFile,OriginalName,MessageDateTime,Direction,Sender,"
                                "MimeType,Bytes,SHA256,MessageID\r\n"
                                "ATT-0001,\"ATT-0001_a,b.jpg\",\"a,b.jpg\",2024-03-05 16:07:12 "
                                "-0500,Incoming,\"Ann \"\"Bee\"\" (+1555)\","
                                "image/jpeg,1234," +
                                QByteArray(64, 'a') + ",42\r\n";
    EXPECT_EQ(test::read_file(path), expected);

    // With no records the file is still written, holding the mark and the header row alone.
    _write_attachment_index(path, {});
    EXPECT_EQ(
        test::read_file(path),
        QByteArray("\xEF\xBB\xBF"
                   "Attachment,ExportedFile,OriginalName,MessageDateTime,Direction,Sender,MimeType,Bytes,"
                   "SHA256,MessageID\r\n"));
}

// Checks that an untouched package verifies, using three files that stress different paths: a
// plain one, a multi-MiB one whose name needs CSV quoting, and an empty one with a non-ASCII name.
TEST_F(PackageTest, UntouchedPackageVerifiesAlsoFromItsAttachmentsFolder) {
    add(QStringLiteral("ATT-0001_photo.jpg"), "jpeg bytes");
    add(QStringLiteral("ATT-0002_note, \"quoted\".txt"), QByteArray(2 * 1048576 + 5, 'n'));
    add(QStringLiteral("ATT-0003_\u00e9t\u00e9 \U0001F600.png"), {});
    write_index();
    // An empty subfolder inside Attachments, which must not be reported as an unexpected file.
    ASSERT_TRUE(QDir().mkpath(attachments + QStringLiteral("/subfolder")));

    QStringList statuses;
    // Taken before and compared after, to show that verification leaves every entry's size and
    // modification time as it was.
    const auto before = snapshot(dir);
    const AttachmentVerification result =
        verify_attachment_package(dir, [&](const QString& s) { statuses.append(s); });
    EXPECT_EQ(snapshot(dir), before) << "verification writes nothing";
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.total, 3);
    EXPECT_EQ(result.verified, 3);
    // Paths come back canonical, so the checks below can compare results started from different
    // spellings of the same folder.
    EXPECT_EQ(result.package_dir, QFileInfo(dir).canonicalFilePath());
    EXPECT_EQ(result.index_path,
              QFileInfo(dir).canonicalFilePath() + QStringLiteral("/Attachment_Index.csv"));
    EXPECT_TRUE(result.unexpected.isEmpty()) << "subfolders are ignored";
    // One status before reading the index, then one per indexed row, numbered from 1 against the
    // total.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Reading Attachment_Index.csv..."),
                                     QStringLiteral("Verifying attachment 1 of 3..."),
                                     QStringLiteral("Verifying attachment 2 of 3..."),
                                     QStringLiteral("Verifying attachment 3 of 3...")}));
    EXPECT_TRUE(
        format_attachment_verification_report(result).contains(QStringLiteral("Result: PACKAGE VERIFIED")));

    // Pointing the verifier at the Attachments folder itself still finds the package one level up.
    const AttachmentVerification from_subfolder = verify_attachment_package(attachments);
    EXPECT_TRUE(from_subfolder.ok);
    EXPECT_EQ(from_subfolder.package_dir, result.package_dir);

    // "~" stands for the home folder.
    const AttachmentVerification from_home = verify_attachment_package(QStringLiteral("~/Export"));
    EXPECT_EQ(from_home.package_dir, result.package_dir);
}

// One file is edited, one is deleted and one stray file is dropped in. Each must land in its own
// list, and the one untouched file still counts as verified.
TEST_F(PackageTest, ReportsModifiedMissingAndUnexpectedFiles) {
    add(QStringLiteral("ATT-0001_a.jpg"), "original content");
    add(QStringLiteral("ATT-0002_b.jpg"), "second");
    add(QStringLiteral("ATT-0003_c.jpg"), "third");
    write_index();
    // Same length as the original, so only the hash, not the size, can reveal the change.
    test::write_file(attachments + QStringLiteral("/ATT-0001_a.jpg"), "original contenT");
    QFile::remove(attachments + QStringLiteral("/ATT-0002_b.jpg"));
    test::write_file(attachments + QStringLiteral("/zz_extra.txt"), "dropped in");

    const AttachmentVerification result = verify_attachment_package(dir);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.total, 3);
    EXPECT_EQ(result.verified, 1);
    ASSERT_EQ(result.modified.size(), 1u);
    EXPECT_EQ(result.modified[0].file, QStringLiteral("ATT-0001_a.jpg"));
    EXPECT_EQ(result.modified[0].expected_sha256, sha_hex("original content"));
    EXPECT_EQ(result.modified[0].actual_sha256, sha_hex("original contenT"));
    // The expected size is kept as the text from the index, while the actual size is a number
    // measured from the file.
    EXPECT_EQ(result.modified[0].expected_bytes, QStringLiteral("16"));
    EXPECT_EQ(result.modified[0].actual_bytes, 16);
    EXPECT_EQ(result.missing, QStringList{QStringLiteral("ATT-0002_b.jpg")});
    EXPECT_EQ(result.unexpected, QStringList{QStringLiteral("zz_extra.txt")});
    EXPECT_TRUE(result.invalid.empty());

    const QString report = format_attachment_verification_report(result);
    EXPECT_TRUE(report.contains(QStringLiteral("Result: ATTENTION REQUIRED\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("  MODIFIED: ATT-0001_a.jpg\n    Expected SHA-256: ") +
                                sha_hex("original content") + QStringLiteral("\n    Actual SHA-256:   ") +
                                sha_hex("original contenT") + u'\n'));
    EXPECT_TRUE(report.contains(QStringLiteral("  MISSING: ATT-0002_b.jpg\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("  UNEXPECTED FILE: zz_extra.txt\n")));
}

// "same hash" is 9 bytes long; the record claims 999 while the hash still matches, and that
// mismatch alone must count as a modification.
TEST_F(PackageTest, SizeMismatchAloneIsAModification) {
    add(QStringLiteral("ATT-0001_a.jpg"), "same hash");
    records[0].bytes = 999;
    write_index();
    const AttachmentVerification result = verify_attachment_package(dir);
    ASSERT_EQ(result.modified.size(), 1u);
    EXPECT_EQ(result.modified[0].expected_sha256, result.modified[0].actual_sha256);
    EXPECT_EQ(result.modified[0].expected_bytes, QStringLiteral("999"));
    EXPECT_EQ(result.modified[0].actual_bytes, 9);
}

// Each row below tries a different way out of, or around, the Attachments folder: parent
// references, a backslash parent reference, an absolute path, a case-only duplicate, a symlink, a
// folder, "..", a short hash, a non-hex hash, an empty row and an unterminated quote.
TEST_F(PackageTest, HostileIndexRowsAreInvalidAndNothingOutsideIsRead) {
    // Secrets beside and above the package, which rows try to reach.
    test::write_file(dir + QStringLiteral("/secret.txt"), "beside");
    test::write_file(home.file(QStringLiteral("outside.txt")), "outside");
    // link.txt inside Attachments points to the outside file, so its content is the outside file's
    // content.
    ASSERT_TRUE(
        QFile::link(home.file(QStringLiteral("outside.txt")), attachments + QStringLiteral("/link.txt")));
    // A directory whose name looks like an attachment, to be rejected as not a regular file.
    ASSERT_TRUE(QDir().mkpath(attachments + QStringLiteral("/folder.jpg")));
    add(QStringLiteral("good.jpg"), "good");
    const QString good_hash = sha_hex("good");
    const QString outside_hash = sha_hex("outside");
    const QByteArray h = good_hash.toLatin1();
    // The header has only four columns; the date, sender and similar columns are not needed for
    // verification.
    QByteArray index = "\xEF\xBB\xBF"
                       "Attachment,ExportedFile,Bytes,SHA256\r\n";
    index += "ATT-0001,good.jpg,4," + h + "\r\n";
    index += "ATT-0002,../secret.txt,," + sha_hex("beside").toLatin1() + "\r\n";
    index += "ATT-0003,..\\secret.txt,," + h + "\r\n";
    index += "ATT-0004," + home.file(QStringLiteral("outside.txt")).toUtf8() + ",," +
             outside_hash.toLatin1() + "\r\n";
    // The only difference from good.jpg is case, and it is reported as a duplicate, so
    // ExportedFile names are compared without regard to case.
    index += "ATT-0005,GOOD.JPG,4," + h + "\r\n";
    index += "ATT-0006,link.txt,," + outside_hash.toLatin1() + "\r\n";
    index += "ATT-0007,folder.jpg,," + h + "\r\n";
    index += "ATT-0008,..,," + h + "\r\n";
    index += "ATT-0009,short.jpg,,abc123\r\n";
    index += "ATT-0010,nothex.jpg,," + QByteArray(64, 'g') + "\r\n";
    // With no name to report, the entry is named by its row: this is the eleventh data row, since
    // the header row is not counted.
    index += ",,,\r\n";
    index += "ATT-0012,\"unterminated.jpg,," + h + "\r\n";
    write_index_text(index);

    const AttachmentVerification result = verify_attachment_package(dir);
    EXPECT_FALSE(result.ok);
    // Every data row counts toward the total, valid or not; only the first one verifies.
    EXPECT_EQ(result.total, 12);
    EXPECT_EQ(result.verified, 1);
    std::vector<std::pair<QString, QString>> invalid;
    for (const auto& entry : result.invalid) {
        invalid.emplace_back(entry.file, entry.reason);
    }
    const QString bad = QStringLiteral("Invalid filename or SHA-256 value in Attachment_Index.csv.");
    const QString not_inside =
        QStringLiteral("Indexed path does not resolve to a regular file inside Attachments.");
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("../secret.txt"), bad},
        {QStringLiteral("..\\secret.txt"), bad},
        {home.file(QStringLiteral("outside.txt")), bad},
        {QStringLiteral("GOOD.JPG"), QStringLiteral("Duplicate ExportedFile entry in Attachment_Index.csv.")},
        {QStringLiteral("link.txt"), not_inside},
        {QStringLiteral("folder.jpg"), not_inside},
        {QStringLiteral(".."), bad},
        {QStringLiteral("short.jpg"), bad},
        {QStringLiteral("nothex.jpg"), bad},
        {QStringLiteral("Row 11"), bad},
        // The unterminated quote swallows the rest of the file into the name.
        {QStringLiteral("unterminated.jpg,,") + good_hash, bad},
    };
    EXPECT_EQ(invalid, expected);
    EXPECT_TRUE(result.modified.empty());
    // A link that leads out of the package is listed among the files only by its name.
    EXPECT_EQ(result.unexpected, QStringList{});
}

// The Bytes column may be empty, or a whole number with surrounding spaces and a plus sign. Text
// such as "12kB" makes the row invalid. A number too large for any file is still read as a size,
// and the file is reported as modified.
TEST_F(PackageTest, BytesColumnIsOptionalButMustBeAWholeNumber) {
    add(QStringLiteral("a.jpg"), "aaa");
    add(QStringLiteral("b.jpg"), "bbb");
    add(QStringLiteral("c.jpg"), "ccc");
    add(QStringLiteral("d.jpg"), "ddd");
    QByteArray index = "ExportedFile,SHA256,Bytes\n";
    index += "a.jpg," + sha_hex("aaa").toUpper().toLatin1() + ",\n"; // hash alone, upper case accepted
    index += "b.jpg," + sha_hex("bbb").toLatin1() + ",12kB\n";
    // Spaces and a leading plus are accepted: this row verifies against the 3-byte file.
    index += "c.jpg," + sha_hex("ccc").toLatin1() + ", +3 \n";
    // Not invalid: the value disagrees with the real size of 3, so d.jpg lands among the modified
    // files.
    index += "d.jpg," + sha_hex("ddd").toLatin1() + ",99999999999999999999999\n";
    write_index_text(index);

    const AttachmentVerification result = verify_attachment_package(dir);
    EXPECT_EQ(result.total, 4);
    // a.jpg and c.jpg verify; b.jpg is invalid and d.jpg is modified.
    EXPECT_EQ(result.verified, 2);
    ASSERT_EQ(result.invalid.size(), 1u);
    EXPECT_EQ(result.invalid[0].file, QStringLiteral("b.jpg"));
    EXPECT_EQ(result.invalid[0].reason, QStringLiteral("Invalid Bytes value in Attachment_Index.csv."));
    ASSERT_EQ(result.modified.size(), 1u);
    EXPECT_EQ(result.modified[0].file, QStringLiteral("d.jpg"));
    EXPECT_TRUE(result.unexpected.isEmpty()) << "a row with a bad Bytes value still names its file";
}

// Unlike a bad Bytes value, a bad hash discards the row's name as well, so the file it named is
// left unclaimed and counted as unexpected.
TEST_F(PackageTest, RowsThatFailValidityLeaveTheirFilesUnexpected) {
    add(QStringLiteral("a.jpg"), "aaa");
    write_index_text("ExportedFile,SHA256\na.jpg,not-a-hash\n");
    const AttachmentVerification result = verify_attachment_package(dir);
    EXPECT_EQ(result.invalid.size(), 1u);
    EXPECT_EQ(result.unexpected, QStringList{QStringLiteral("a.jpg")});
}

TEST_F(PackageTest, EmptyIndexIsOkOnlyWithAnEmptyFolder) {
    // No records, so the index holds only its header.
    write_index();
    AttachmentVerification result = verify_attachment_package(dir);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.total, 0);

    // A single unlisted file is enough to make a package with an empty index fail.
    test::write_file(attachments + QStringLiteral("/stray.bin"), "x");
    result = verify_attachment_package(dir);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.unexpected, QStringList{QStringLiteral("stray.bin")});
}

// The transcript files beside the attachments, listed in Export_Manifest.csv, are checked as the
// attachments are: each change to them is one finding, named; the attachments still verify.
TEST_F(PackageTest, TranscriptFilesAreCheckedAgainstTheManifest) {
    add(QStringLiteral("ATT-0001_a.jpg"), "picture");
    write_index();
    // Rebuilds the three transcript files and then the manifest over them. Because the manifest is
    // written after the index, it records the index's current hash.
    const auto write_transcript = [&] {
        test::write_file(dir + QStringLiteral("/conversation.html"), "<html>hello</html>");
        test::write_file(dir + QStringLiteral("/conversation.csv"), "DateTime,Direction\r\n");
        test::write_file(dir + QStringLiteral("/compatibility_report.json"), "{}");
        // conversation.pdf is listed but never written, so the manifest skips it; the four others,
        // including the attachment index, are hashed.
        write_export_manifest(dir, {QStringLiteral("conversation.html"), QStringLiteral("conversation.pdf"),
                                    QStringLiteral("conversation.csv"),
                                    QStringLiteral("compatibility_report.json"),
                                    QStringLiteral("Attachment_Index.csv")});
    };
    // Each case names a change made after a fresh package is laid out, and the transcript findings
    // that change must produce. invalid counts the rejected manifest rows.
    const struct {
        const char* name;
        std::function<void()> change;
        QStringList modified;
        QStringList missing;
        QStringList unexpected;
        qsizetype invalid = 0;
    } cases[] = {
        {"untouched", [] {}, {}, {}, {}},
        {"an edited transcript",
         [&] { test::write_file(dir + QStringLiteral("/conversation.html"), "<html>hellO</html>"); },
         {QStringLiteral("conversation.html")},
         {},
         {}},
        {"an edited attachment index (the attachment itself unchanged)",
         [&] {
             // Only the index's sender field changes, so the attachment still matches its row
             // while the index no longer matches the manifest.
             records[0].sender = QStringLiteral("Someone else");
             write_index();
         },
         {QStringLiteral("Attachment_Index.csv")},
         {},
         {}},
        {"a deleted transcript",
         [&] { QFile::remove(dir + QStringLiteral("/conversation.csv")); },
         {},
         {QStringLiteral("conversation.csv")},
         {}},
        {"an added file",
         [&] { test::write_file(dir + QStringLiteral("/conversation.pdf"), "%PDF-1.7"); },
         {},
         {},
         {QStringLiteral("conversation.pdf")}},
        {"a row reaching outside the package",
         [&] {
             // The replacement manifest has a single row reaching outside the package, which is
             // invalid. The four real files it no longer lists become unexpected, reported in
             // sorted order, and the manifest itself is not among them.
             test::write_file(home.file(QStringLiteral("outside.txt")), "secret");
             test::write_file(dir + QStringLiteral("/Export_Manifest.csv"),
                              "File,Bytes,SHA256\r\n../outside.txt,6," + QByteArray(64, 'a') + "\r\n");
         },
         {},
         {},
         {QStringLiteral("Attachment_Index.csv"), QStringLiteral("compatibility_report.json"),
          QStringLiteral("conversation.csv"), QStringLiteral("conversation.html")},
         1},
        {"a manifest without its columns",
         [&] { test::write_file(dir + QStringLiteral("/Export_Manifest.csv"), "Name,Hash\r\nx,y\r\n"); },
         {},
         {},
         {},
         1},
    };
    // Each case begins from the same state: the stray PDF removed, the sender restored and the
    // index rewritten, then the transcript and manifest written after it so their hashes agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir + QStringLiteral("/conversation.pdf"));
        records[0].sender = QStringLiteral("+15551234567");
        write_index();
        write_transcript();
        c.change();
        const AttachmentVerification result = verify_attachment_package(dir);
        // Transcript findings affect only the transcript part of the result and ok; the single
        // attachment is checked in every case.
        EXPECT_EQ(result.verified, 1) << "the attachments are checked whatever the manifest says";
        const TranscriptFilesVerification& t = result.transcript;
        EXPECT_EQ(t.manifest_path,
                  QFileInfo(dir).canonicalFilePath() + QStringLiteral("/Export_Manifest.csv"));
        QStringList modified;
        for (const ModifiedAttachment& m : t.modified) {
            modified << m.file;
        }
        EXPECT_EQ(modified, c.modified);
        EXPECT_EQ(t.missing, c.missing);
        EXPECT_EQ(t.unexpected, c.unexpected);
        EXPECT_EQ(static_cast<qsizetype>(t.invalid.size()), c.invalid);
        const bool clean =
            c.modified.isEmpty() && c.missing.isEmpty() && c.unexpected.isEmpty() && c.invalid == 0;
        EXPECT_EQ(result.ok, clean);
        if (clean) {
            // Four manifest rows: the three transcript files and the attachment index.
            EXPECT_EQ(t.total, 4) << "the PDF was not there to list";
            EXPECT_EQ(t.verified, 4);
        }
        const QString report = format_attachment_verification_report(result);
        EXPECT_TRUE(report.contains(QStringLiteral("Export manifest rows:  ")));
        for (const QString& name : c.modified) {
            EXPECT_TRUE(report.contains(QStringLiteral("  MODIFIED: ") + name + u'\n'))
                << report.toStdString();
        }
        for (const QString& name : c.missing) {
            EXPECT_TRUE(report.contains(QStringLiteral("  MISSING: ") + name + u'\n'));
        }
    }
}

// A package made before transcripts were hashed has no manifest: it verifies as it always did, and its
// report says nothing about transcript files.
TEST_F(PackageTest, PackageWithoutManifestVerifiesAsBefore) {
    // A transcript file sits beside the package but no Export_Manifest.csv exists, so the
    // transcript section is skipped entirely, leaving an empty manifest path.
    add(QStringLiteral("ATT-0001_a.jpg"), "picture");
    write_index();
    test::write_file(dir + QStringLiteral("/conversation.html"), "<html></html>");
    const AttachmentVerification result = verify_attachment_package(dir);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.transcript.manifest_path.isEmpty());
    const QString report = format_attachment_verification_report(result);
    EXPECT_FALSE(report.contains(QStringLiteral("Export_Manifest.csv")));
    EXPECT_FALSE(report.contains(QStringLiteral("Transcript")));
}

// Names are written in the order given, and a listed name with no file behind it is left out. The
// content's comma and quotes do not matter, because only its size, 16 bytes, and its hash are
// written.
TEST(ExportManifest, ListsNameSizeAndHashOfEachFileThatExists) {
    test::TempHome home;
    const QString dir = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dir));
    test::write_file(dir + QStringLiteral("/conversation.html"), "<p>hi, \"you\"</p>");
    test::write_file(dir + QStringLiteral("/b.csv"), QByteArray());
    write_export_manifest(
        dir, {QStringLiteral("conversation.html"), QStringLiteral("missing.pdf"), QStringLiteral("b.csv")});
    EXPECT_EQ(test::read_file(dir + QStringLiteral("/Export_Manifest.csv")),
              QByteArray("\xEF\xBB\xBF"
                         "File,Bytes,SHA256\r\n"
                         "conversation.html,16,") +
                  sha_hex("<p>hi, \"you\"</p>").toLatin1() + "\r\nb.csv,0," + sha_hex({}).toLatin1() +
                  "\r\n");
}

// The third argument is a hook given the path of each file during the check. It appends to
// grows.bin once, so that file's content differs between the start and the end of its check and it
// is reported as changed rather than modified.
TEST_F(PackageTest, FileChangedWhileHashedIsReported) {
    add(QStringLiteral("grows.bin"), QByteArray(3 * 1048576, 'g'));
    add(QStringLiteral("steady.bin"), "steady");
    write_index();
    bool appended = false;
    const AttachmentVerification result = _verify_attachment_package(dir, {}, [&](const QString& path) {
        if (!appended && path.endsWith(QStringLiteral("grows.bin"))) {
            appended = true;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
        }
    });
    EXPECT_TRUE(appended);
    // steady.bin still verifies; the changed file counts toward neither verified nor modified.
    EXPECT_EQ(result.changed_during_check, QStringList{QStringLiteral("grows.bin")});
    EXPECT_EQ(result.verified, 1);
    EXPECT_FALSE(result.ok);
}

// Returns the message of the Error the verifier throws for a folder, or an empty string when it
// returns normally.
TEST_F(PackageTest, FolderThatIsNotAPackageIsRefused) {
    const auto message_of = [](const QString& folder) {
        try {
            verify_attachment_package(folder);
        } catch (const Error& error) {
            return error.message();
        }
        return QString();
    };
    // SetUp made Attachments but no index has been written yet; a folder that does not exist at
    // all gives the same message.
    EXPECT_EQ(message_of(dir), QStringLiteral("Attachment_Index.csv was not found in the selected folder."));
    EXPECT_EQ(message_of(home.file(QStringLiteral("nowhere"))),
              QStringLiteral("Attachment_Index.csv was not found in the selected folder."));

    // A header without ExportedFile is refused as a whole; an empty file is treated the same way.
    write_index_text("Attachment,SHA256\r\n");
    EXPECT_EQ(message_of(dir),
              QStringLiteral("Attachment_Index.csv is missing required verification columns."));
    write_index_text({});
    EXPECT_EQ(message_of(dir),
              QStringLiteral("Attachment_Index.csv is missing required verification columns."));
    // A 0xFF byte cannot occur in UTF-8, so the whole index is refused rather than the row alone.
    write_index_text("ExportedFile,SHA256\r\nbad \xff byte," + QByteArray(64, 'a') + "\r\n");
    EXPECT_EQ(message_of(dir), QStringLiteral("Attachment_Index.csv is not valid UTF-8 text."));

    write_index();
    // The index is valid again, so now only the missing Attachments folder is reported.
    QDir(attachments).removeRecursively();
    EXPECT_EQ(message_of(dir),
              QStringLiteral("The Attachments folder was not found in the selected folder."));

    // Package items that are links to somewhere else are not followed.
    const QString elsewhere = home.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Attachments is now a symlink to a folder outside the package.
    ASSERT_TRUE(QFile::link(elsewhere, attachments));
    EXPECT_EQ(message_of(dir),
              QStringLiteral("The Attachments folder in the selected folder links to a location "
                             "outside the package, so it cannot be verified."));
    QFile::remove(attachments);
    ASSERT_TRUE(QDir().mkpath(attachments));
    // The index is moved outside the package and replaced by a symlink to it, which must be
    // refused like the linked folder.
    QFile::rename(dir + QStringLiteral("/Attachment_Index.csv"), elsewhere + QStringLiteral("/index.csv"));
    ASSERT_TRUE(
        QFile::link(elsewhere + QStringLiteral("/index.csv"), dir + QStringLiteral("/Attachment_Index.csv")));
    EXPECT_EQ(message_of(dir),
              QStringLiteral("Attachment_Index.csv in the selected folder links to a file outside "
                             "the package, so it cannot be verified."));
}

// The index is read as a stream: a character split between two read pieces and a byte-order mark are
// handled, a name cut by the field limit is invalid rather than shortened, and past the listing limit
// entries are only counted, the report giving the full numbers.
TEST_F(PackageTest, LargeIndexIsReadAsAStreamAndListsStayBounded) {
    // The name's "é" is two bytes in UTF-8, used below to straddle the read boundary.
    add(QStringLiteral("ATT-0001_caf\u00e9.jpg"), "picture");
    QByteArray index("\xEF\xBB\xBF"
                     "ExportedFile,SHA256\r\n");
    // Pad the first row so that the two bytes of the "é" straddle the 1 MiB read boundary.
    const QByteArray first = "ATT-0001_caf\xC3\xA9.jpg," + records.front().sha256.toLatin1() + "\r\n";
    // The header and mark take 24 bytes, and the "é" sits 12 bytes into the first row, so padding
    // of 1048576 - 24 - 13 newlines puts the "é" at offsets 1048575 and 1048576, one byte on each
    // side of the boundary. The empty lines are skipped as rows.
    index += QByteArray(1048576 - index.size() - 13, '\n') + first;
    ASSERT_EQ(index.indexOf("\xC3\xA9"), 1048575);
    // A 5000-character name, past the field limit: it must be invalid, and it is reported by its
    // first 300 characters and an ellipsis.
    index += QByteArray(5000, 'L') + "," + QByteArray(64, 'a') + "\r\n";
    // Five more missing rows than the listing limit. The report below shows this as 10,005 with
    // gone-10000 as the last name listed.
    const qint64 missing = MAX_LISTED_ENTRIES + 5;
    for (qint64 n = 1; n <= missing; ++n) {
        index += "gone-" + QByteArray::number(n) + ".jpg," + QByteArray(64, 'a') + "\r\n";
    }
    write_index_text(index);

    const AttachmentVerification result = verify_attachment_package(dir);
    // The missing rows, plus the good first row and the over-long row.
    EXPECT_EQ(result.total, missing + 2);
    EXPECT_EQ(result.verified, 1);
    ASSERT_EQ(result.invalid.size(), 1u);
    EXPECT_EQ(result.invalid.front().reason,
              QStringLiteral("Invalid filename or SHA-256 value in Attachment_Index.csv."));
    EXPECT_EQ(result.invalid.front().file, QString(300, u'L') + u'\u2026');
    EXPECT_EQ(result.missing.size(), MAX_LISTED_ENTRIES);
    EXPECT_EQ(result.unlisted.missing, 5);
    EXPECT_EQ(result.missing_count(), missing);
    EXPECT_EQ(result.missing.back(), QStringLiteral("gone-%1.jpg").arg(MAX_LISTED_ENTRIES));
    EXPECT_FALSE(result.ok);
    const QString report = format_attachment_verification_report(result);
    EXPECT_TRUE(report.contains(QStringLiteral("Missing:               10,005\n")));
    EXPECT_TRUE(report.contains(
        QStringLiteral("  MISSING: gone-10000.jpg\n  ... and 5 more missing file(s) not listed\n")));
    EXPECT_FALSE(report.contains(QStringLiteral("gone-10001.jpg")));
}

// Fills every issue list by hand, so the layout of each section is checked without a package on
// disk.
TEST(VerificationReport, ExactLayout) {
    AttachmentVerification r;
    r.package_dir = QStringLiteral("/exports/Chat/2024-03-05 160712");
    r.total = 1234;
    r.verified = 1000;
    r.modified.push_back(
        {QStringLiteral("ATT-0001_a.jpg"), QString(64, u'a'), QString(64, u'b'), QStringLiteral("3"), 4});
    r.missing = {QStringLiteral("ATT-0002_b.jpg")};
    r.invalid.push_back({QStringLiteral("Row 3"),
                         QStringLiteral("Invalid filename or SHA-256 value in Attachment_Index.csv.")});
    r.changed_during_check = {QStringLiteral("ATT-0004_d.mov")};
    r.unexpected = {QStringLiteral("extra.txt")};
    r.ok = false;
    QString report = format_attachment_verification_report(r);
    // The check time is the current local time, so it is matched by shape and then replaced before
    // the exact comparison.
    static const QRegularExpression checked(
        QStringLiteral("\nChecked: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"));
    ASSERT_TRUE(checked.match(report).hasMatch()) << report.toStdString();
    report.replace(checked, QStringLiteral("\nChecked: X\n"));
    const QString expected = QStringLiteral(
        "Quillbrook Attachment Package Verification\n"
        "==========================================================\n"
        "Result: ATTENTION REQUIRED\n"
        "Checked: X\n"
        "Package: /exports/Chat/2024-03-05 160712\n"
        "\n"
        "This report verifies files in the Attachments folder against the SHA-256\n"
        "values recorded in Attachment_Index.csv. Verification is read-only and\n"
        "does not authenticate files that are not listed in that attachment index.\n"
        "\n"
        "Attachment index rows: 1,234\n"
        "Verified:              1,000\n"
        "Modified:              1\n"
        "Missing:               1\n"
        "Invalid index entries: 1\n"
        "Changed while checking:1\n"
        "Unexpected files:      1\n"
        "\n"
        "Issues found:\n"
        "  MODIFIED: ATT-0001_a.jpg\n"
        "    Expected SHA-256: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
        "    Actual SHA-256:   bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
        "  MISSING: ATT-0002_b.jpg\n"
        "  INVALID: Row 3 \u2014 Invalid filename or SHA-256 value in Attachment_Index.csv.\n"
        "  CHANGED DURING CHECK: ATT-0004_d.mov\n"
        "  UNEXPECTED FILE: extra.txt\n"
        "\n"
        "Generated locally by Quillbrook.\n");
    // Counts use thousands separators, and the "Changed while checking:" label is printed with no
    // space before its value.
    EXPECT_EQ(report, expected);

    // With ok set and no issues, a success sentence takes the place of the issue list.
    AttachmentVerification good;
    good.package_dir = QStringLiteral("/p");
    good.total = good.verified = 2;
    good.ok = true;
    report = format_attachment_verification_report(good);
    EXPECT_TRUE(
        report.endsWith(QStringLiteral("Unexpected files:      0\n"
                                       "\n"
                                       "All indexed attachment files matched their recorded SHA-256 hashes.\n"
                                       "\n"
                                       "Generated locally by Quillbrook.\n")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\nResult: PACKAGE VERIFIED\n")));
}

} // namespace
} // namespace qb
