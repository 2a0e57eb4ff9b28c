/*
 * Tests how message attachments are given a kind, how their database paths are cut down to
 * backup-relative paths, how they are read from an SMS database, and how they are copied out of a
 * built backup into an export folder. The database tests build a small SMS database, then break it
 * by dropping the join table to check the error path. The export tests share one set of names
 * already used in the folder and check the status returned for each outcome: available, excluded,
 * needs review, referenced but unavailable, or processing failed. They also check that the name
 * set grows only when a file is actually written.
 */
#include "backup/backup_reader.h"
#include "exporter/attachments.h"
#include "exporter/conversations.h"
#include "support/backup_builder.h"
#include "support/cancelled_run.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(AttachmentKind, MimeTypeFirstThenExtension) {
    struct Case {
        std::optional<QString> mime;
        std::optional<QString> transfer_name;
        std::optional<QString> filename;
        const char* kind;
    };
    // A generic application/octet-stream type falls back to the name, so clip.MOV gives video,
    // while any other type decides alone, so image/png wins over a.pdf. Types and extensions match
    // in any letter case, and an empty transfer name falls back to the filename.
    const std::vector<Case> cases = {
        {u("application/octet-stream"), u("clip.MOV"), {}, "video"},
        {u("image/png"), u("a.pdf"), {}, "image"},
        {u("IMAGE/HEIC"), {}, {}, "image"},
        {u("audio/amr"), {}, {}, "audio"},
        {{}, {}, u("~/Library/SMS/Attachments/aa/00/X/Voice.CAF"), "audio"},
        {{}, u(""), u("~/Library/SMS/Attachments/aa/00/X/photo.JPEG"), "image"},
        {{}, u("notes.txt"), u("~/x/photo.jpg"), "document"}, // the transfer name decides when present
        {{}, u(".jpg"), {}, "document"},                      // a leading dot is no extension
        {{}, u("archive.tar.gz"), {}, "document"},
        {{}, {}, {}, "document"},
        {u("text/vcard"), u("contact.vcf"), {}, "document"},
    };
    for (const Case& c : cases) {
        AttachmentRecord record;
        record.mime_type = c.mime;
        record.transfer_name = c.transfer_name;
        record.filename = c.filename;
        // The failure message shows the first of transfer name, filename and type that is present.
        EXPECT_EQ(_attachment_kind(record), QString::fromLatin1(c.kind))
            << c.transfer_name.value_or(c.filename.value_or(c.mime.value_or(QString()))).toStdString();
    }
}

TEST(AttachmentRelativePath, CutsAtTheFirstMarkerFound) {
    // The narrower Attachments marker comes first, so it is tried before the broader Library/SMS/
    // one.
    const QStringList markers = {u("Library/SMS/Attachments/"), u("Library/SMS/")};
    EXPECT_EQ(
        _attachment_relative_path_with_markers(u("~/Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"), markers),
        u("Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"));
    // Backslashes are turned into slashes, so a Windows-style path still finds its marker and
    // comes back with forward slashes.
    EXPECT_EQ(_attachment_relative_path_with_markers(u("C:\\x\\Library\\SMS\\StickerCache\\s.png"), markers),
              u("Library/SMS/StickerCache/s.png"));
    // The first marker occurs once, after a doubled Library/SMS/, so the cut is made there, giving
    // Library/SMS/Attachments/a rather than the longer path that the second marker would give.
    EXPECT_EQ(_attachment_relative_path_with_markers(u("/var/mobile/Library/SMS/Library/SMS/Attachments/a"),
                                                     markers),
              u("Library/SMS/Attachments/a"))
        << "markers are tried in order, each at its first occurrence";
    EXPECT_FALSE(_attachment_relative_path_with_markers(u("~/library/sms/attachments/a.jpg"), markers))
        << "case matters";
    EXPECT_FALSE(_attachment_relative_path_with_markers(u("/private/var/tmp/a.jpg"), markers));
    // An empty path and an absent path both give no result.
    EXPECT_FALSE(_attachment_relative_path_with_markers(u(""), markers));
    EXPECT_FALSE(_attachment_relative_path_with_markers(std::nullopt, markers));
}

TEST(AttachmentRelativePath, UsesTheMarkersOfTheIosVersion) {
    // The same path maps alike whether or not an iOS version is given.
    EXPECT_EQ(attachment_relative_path(u("~/Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"), u("17.4")),
              u("Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"));
    // With no version given, a Drafts path under Library/SMS/ is still kept.
    EXPECT_EQ(attachment_relative_path(u("/var/mobile/Library/SMS/Drafts/x.jpg")),
              u("Library/SMS/Drafts/x.jpg"));
    EXPECT_FALSE(attachment_relative_path(u("/var/tmp/x.jpg"), u("17.4")));
    EXPECT_FALSE(attachment_relative_path(std::nullopt));
}

TEST(GetAttachments, OrderedByRowIdWithoutPreviewData) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("sms.db"));
    qint64 message = 0, other = 0;
    {
        test::SmsDbBuilder sms(path);
        const qint64 chat = sms.add_chat(u("x"));
        message = sms.add_message(chat, {});
        other = sms.add_message(chat, {});
        // This attachment is created with message 0 and joined to the message only later. It has
        // the lowest rowid and still comes first, which shows that results are ordered by
        // attachment rowid, not by join order.
        const qint64 late =
            sms.add_attachment(0, {u("~/Library/SMS/Attachments/a/b/c/late.jpg"), {}, u("late.jpg"), 1});
        sms.add_attachment(message, {u("~/Library/SMS/Attachments/a/b/c/first.jpg"), {}, u("first.jpg"), 2});
        sms.add_attachment(message,
                           {u("~/Library/SMS/Attachments/a/b/c/x.pluginPayloadAttachment"), {}, {}, 3});
        sms.add_attachment(message, {{}, {}, u("y.PLUGINPAYLOADATTACHMENT "), 4});
        sms.join_attachment(message, late);
        sms.add_attachment(other, {});
    }
    auto db = connect_sms(path);
    const auto all = get_attachments(db, message);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].transfer_name, u("late.jpg"));
    EXPECT_LT(all[0].rowid, all[1].rowid);
    EXPECT_EQ(all[0].total_bytes, 1);
    // The two plugin payload rows are removed, leaving late.jpg and then first.jpg.
    const auto usable = _usable_attachments(db, message);
    ASSERT_EQ(usable.size(), 2u);
    EXPECT_EQ(usable[1].transfer_name, u("first.jpg"));
    EXPECT_EQ(get_attachments(db, other).size(), 1u);
    // A message id with no rows gives an empty list, not an error.
    EXPECT_TRUE(get_attachments(db, 12345).empty());

    // The connection is closed before the join table is dropped through a separate read-write
    // handle, then reopened, so the next query must fail.
    db.close();
    {
        auto raw = SqliteDb::open(path, SqliteDb::Mode::ReadWrite);
        raw.exec(QStringLiteral("DROP TABLE message_attachment_join"));
    }
    db = connect_sms(path);
    try {
        get_attachments(db, message);
        FAIL() << "expected AttachmentQueryError";
    } catch (const AttachmentQueryError& error) {
        // The error text begins with the failing message's id, followed by the database's own
        // reason.
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Attachment query failed for message %1: ").arg(message)))
            << error.message().toStdString();
    }
    // The same error type passes through the filtered query too.
    EXPECT_THROW(_usable_attachments(db, message), AttachmentQueryError);
}

// A missing file reads as empty bytes, so a content check fails instead of throwing.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Four JPEGs share one name in different folders, and one of them differs only in letter case.
// both.png is stored under two domains, and deep.mov sits under a longer path ending in its
// attachment path. odd:name.jpg holds a colon, two a%1.heic files share a name with a percent
// sign, and gone.jpg is listed without stored content.
class ExportAttachment : public ::testing::Test {
protected:
    void SetUp() override {
        test::BackupBuilder builder;
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"), "first");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/aa/02/B/IMG_0001.JPG"), "second");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/aa/03/C/IMG_0001.JPG"), "third");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/aa/04/D/img_0001.jpg"), "fourth");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/bb/01/X/both.png"), "media copy");
        builder.add_file(u("HomeDomain"), u("Library/SMS/Attachments/bb/01/X/both.png"), "home copy");
        builder.add_file(u("MediaDomain"), u("private/var/mobile/Library/SMS/Attachments/cc/Y/deep.mov"),
                         "suffix");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/dd/Z/odd:name.jpg"), "odd");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/ff/01/a%1.heic"), "percent one");
        builder.add_file(u("MediaDomain"), u("Library/SMS/Attachments/ff/02/a%1.heic"), "percent two");
        test::BackupEntry gone;
        gone.domain = u("MediaDomain");
        gone.relative_path = u("Library/SMS/Attachments/ee/W/gone.jpg");
        gone.content = "never stored";
        gone.store_payload = false;
        builder.add(gone);
        backup = builder.write(home.file(QStringLiteral("backup"))).path;
        out = home.file(QStringLiteral("out"));
        // The export folder must exist before any copy is made into it.
        QDir().mkpath(out);
    }

    test::TempHome home;
    QString backup;
    QString out;
};

// Names are compared ignoring case, so img_0001.jpg collides with the three IMG_0001.JPG copies
// and becomes the fourth. The number goes before the extension and the original case is kept.
TEST_F(ExportAttachment, NamesAreMadeUniqueWithoutRegardToCase) {
    BackupReader reader(backup);
    QSet<QString> used;
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"Library/SMS/Attachments/aa/01/A/IMG_0001.JPG", "IMG_0001.JPG"},
        {"Library/SMS/Attachments/aa/02/B/IMG_0001.JPG", "IMG_0001_2.JPG"},
        {"Library/SMS/Attachments/aa/03/C/IMG_0001.JPG", "IMG_0001_3.JPG"},
        {"Library/SMS/Attachments/aa/04/D/img_0001.jpg", "img_0001_4.jpg"},
        // A name holding a placeholder of its own is numbered as it stands.
        {"Library/SMS/Attachments/ff/01/a%1.heic", "a%1.heic"},
        {"Library/SMS/Attachments/ff/02/a%1.heic", "a%1_2.heic"},
    };
    for (const auto& [relative, name] : expected) {
        // The one used set carries over from call to call, which is what produces the _2, _3 and
        // _4 suffixes.
        const auto [path, status] = export_attachment(reader, u(relative), out, used);
        EXPECT_EQ(status, ATTACHMENT_AVAILABLE) << relative;
        EXPECT_EQ(path, out + u'/' + u(name));
    }
    // Each numbered name holds its own file's bytes, not those of an earlier copy.
    EXPECT_EQ(read_bytes(out + QStringLiteral("/IMG_0001_3.JPG")), QByteArray("third"));
    EXPECT_EQ(read_bytes(out + QStringLiteral("/img_0001_4.jpg")), QByteArray("fourth"));
}

TEST_F(ExportAttachment, StatusOfEveryOutcome) {
    BackupReader reader(backup);
    QSet<QString> used;
    const QString both = u("Library/SMS/Attachments/bb/01/X/both.png");
    // An absent path yields neither a path nor a copy.
    EXPECT_EQ(export_attachment(reader, std::nullopt, out, used),
              std::make_pair(std::optional<QString>(), ATTACHMENT_REFERENCED_UNAVAILABLE));
    // both.png matches rows in two domains, so neither copy is taken without a choice.
    EXPECT_EQ(export_attachment(reader, both, out, used).second, ATTACHMENT_NEEDS_REVIEW) << "never a guess";
    EXPECT_EQ(export_attachment(reader, u("Library/SMS/Attachments/zz/none.jpg"), out, used).second,
              ATTACHMENT_REFERENCED_UNAVAILABLE);

    // The person's choice settles it; a choice whose row has gone is a failure of ours, not missing content.
    const FileCandidates candidates = reader.find_file_candidates(both);
    ASSERT_EQ(candidates.rows.size(), 2u);
    // The order of the candidate rows is not assumed, so the HomeDomain row is picked by its
    // domain.
    const ManifestRow home_row =
        candidates.rows[0].domain == u("HomeDomain") ? candidates.rows[0] : candidates.rows[1];
    AttachmentChoice choice;
    choice.candidate = {home_row.file_id, home_row.domain, home_row.relative_path, u("exact"), {}, {}};
    const auto [chosen, status] = export_attachment(reader, both, out, used, choice);
    EXPECT_EQ(status, ATTACHMENT_AVAILABLE);
    EXPECT_EQ(read_bytes(chosen.value_or(QString())), QByteArray("home copy"));
    choice.candidate.file_id = QString(40, u'0');
    EXPECT_EQ(export_attachment(reader, both, out, used, choice).second, ATTACHMENT_PROCESSING_FAILED);
    // A skip excludes a file even though the backup holds it.
    AttachmentChoice skip;
    skip.skip = true;
    EXPECT_EQ(
        export_attachment(reader, u("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"), out, used, skip).second,
        ATTACHMENT_EXCLUDED);

    // A single suffix match is copied like an exact one.
    const auto [suffix, suffix_status] =
        export_attachment(reader, u("Library/SMS/Attachments/cc/Y/deep.mov"), out, used);
    EXPECT_EQ(suffix_status, ATTACHMENT_AVAILABLE);
    EXPECT_EQ(read_bytes(suffix.value_or(QString())), QByteArray("suffix"));

    // A listed file whose stored copy is missing is not in the backup (not a failure of the export);
    // the name is not taken.
    EXPECT_EQ(export_attachment(reader, u("Library/SMS/Attachments/ee/W/gone.jpg"), out, used).second,
              ATTACHMENT_REFERENCED_UNAVAILABLE);
    EXPECT_FALSE(used.contains(u("gone.jpg")));
    // Only writes take names: both.png from the chosen copy and deep.mov from the suffix match.
    // The skipped, missing, absent and review cases add none, and the failed second choice took no
    // both_2.png.
    EXPECT_EQ(used, (QSet<QString>{u("both.png"), u("deep.mov")}));
}

TEST_F(ExportAttachment, CancelDuringTheCopyStopsTheExport) {
    BackupReader reader(backup);
    QSet<QString> used;
    const QString outcome = test::outcome_when_cancelled(
        [&] { export_attachment(reader, u("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"), out, used); });
    EXPECT_EQ(outcome, QStringLiteral("canceled")) << "not a failed attachment the export runs on after";
    // A cancel leaves no name taken and nothing in the folder, hidden files included.
    EXPECT_TRUE(used.isEmpty());
    EXPECT_TRUE(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(ExportAttachment, PathsFromTheDatabaseCannotLeaveTheFolder) {
    BackupReader reader(backup);
    QSet<QString> used;
    const auto [odd, odd_status] =
        export_attachment(reader, u("Library/SMS/Attachments/dd/Z/odd:name.jpg"), out, used);
    EXPECT_EQ(odd_status, ATTACHMENT_AVAILABLE);
    // The colon is replaced by an underscore in the written name.
    EXPECT_EQ(odd, out + QStringLiteral("/odd_name.jpg"));
    // These paths climb out with .., are absolute, or end in a dot segment.
    for (const char* hostile :
         {"Library/SMS/Attachments/aa/01/A/..", "Library/SMS/Attachments/../../../etc/passwd", "/etc/passwd",
          "Library/SMS/Attachments/aa/01/A/IMG_0001.JPG/."}) {
        const auto [path, status] = export_attachment(reader, u(hostile), out, used);
        // Such a path may be refused outright. When a path does come back, it must lie inside the
        // export folder and must not be a dot-name.
        if (path) {
            EXPECT_TRUE(path->startsWith(out + u'/')) << hostile;
            EXPECT_FALSE(QFileInfo(*path).fileName().startsWith(u".")) << hostile;
        }
    }
    // Nothing named passwd was written into the temporary home.
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("passwd")}, QDir::Files).isEmpty());
}

} // namespace
} // namespace qb
