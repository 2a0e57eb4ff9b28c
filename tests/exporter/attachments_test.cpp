#include "exporter/attachments.h"
#include "exporter/conversations.h"
#include "fixtures/sms_db_builder.h"
#include "support/qt_printers.h"
#include "support/temp_home.h"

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
        EXPECT_EQ(_attachment_kind(record), QString::fromLatin1(c.kind))
            << c.transfer_name.value_or(c.filename.value_or(c.mime.value_or(QString()))).toStdString();
    }
}

TEST(AttachmentRelativePath, CutsAtTheFirstMarkerFound) {
    const QStringList markers = {u("Library/SMS/Attachments/"), u("Library/SMS/")};
    EXPECT_EQ(
        _attachment_relative_path_with_markers(u("~/Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"), markers),
        u("Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"));
    EXPECT_EQ(_attachment_relative_path_with_markers(u("C:\\x\\Library\\SMS\\StickerCache\\s.png"), markers),
              u("Library/SMS/StickerCache/s.png"));
    EXPECT_EQ(_attachment_relative_path_with_markers(u("/var/mobile/Library/SMS/Library/SMS/Attachments/a"),
                                                     markers),
              u("Library/SMS/Attachments/a"))
        << "markers are tried in order, each at its first occurrence";
    EXPECT_FALSE(_attachment_relative_path_with_markers(u("~/library/sms/attachments/a.jpg"), markers))
        << "case matters";
    EXPECT_FALSE(_attachment_relative_path_with_markers(u("/private/var/tmp/a.jpg"), markers));
    EXPECT_FALSE(_attachment_relative_path_with_markers(u(""), markers));
    EXPECT_FALSE(_attachment_relative_path_with_markers(std::nullopt, markers));
}

TEST(AttachmentRelativePath, UsesTheMarkersOfTheIosVersion) {
    EXPECT_EQ(attachment_relative_path(u("~/Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"), u("17.4")),
              u("Library/SMS/Attachments/ab/11/X/IMG_0001.HEIC"));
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
    const auto usable = _usable_attachments(db, message);
    ASSERT_EQ(usable.size(), 2u);
    EXPECT_EQ(usable[1].transfer_name, u("first.jpg"));
    EXPECT_EQ(get_attachments(db, other).size(), 1u);
    EXPECT_TRUE(get_attachments(db, 12345).empty());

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
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Attachment query failed for message %1: ").arg(message)))
            << error.message().toStdString();
    }
    EXPECT_THROW(_usable_attachments(db, message), AttachmentQueryError);
}

} // namespace
} // namespace qb
