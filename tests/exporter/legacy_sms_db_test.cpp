/*
 * Tests the handling of message databases in the older iOS 5 layout: detection, an in-place
 * rewrite into today's layout that keeps the old file under older-layout, and reading the result
 * with the ordinary conversation, message and attachment queries. Each test works inside a
 * temporary home. Real-data sources are copied with their -wal and -shm companions, so the rewrite
 * never touches the sources. The order is always detect, rewrite, connect, then query, and the
 * last test runs the same path through a built backup and load_conversations.
 */
#include "backup/discovery.h"
#include "common/sqlite.h"
#include "exporter/attachments.h"
#include "exporter/conversations.h"
#include "exporter/legacy_sms_db.h"
#include "exporter/load_conversations.h"
#include "exporter/messages.h"
#include "support/backup_builder.h"
#include "support/fixtures/sms_db_builder.h"
#include "support/scoped_tz.h"
#include "support/shared_data.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Shorthand so literals containing non-ASCII bytes decode as UTF-8.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The moment a stored message date denotes, in UTC, to the second.
QString utc_text(const std::optional<qint64>& stored) {
    // An absent date becomes a null QVariant and prints as none. A present date is converted to
    // UTC, so the expectations hold whatever the local zone is.
    const auto local = apple_time_to_datetime(stored ? QVariant(*stored) : QVariant());
    return local ? local->toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                 : QStringLiteral("none");
}

// Copies a database file with whichever companions it has into folder; returns the copy's path.
QString copy_database(const QString& source, const QString& folder) {
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/sms.db");
    // The empty suffix copies the main file; the log and shared-memory companions are copied only
    // when present, because rows of an unchecked database may still sit in the log.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(source + suffix)) {
            EXPECT_TRUE(QFile::copy(source + suffix, target + suffix));
            // Copies get owner read and write permission, so the rewrite can change them even if
            // the source files are read-only.
            QFile::setPermissions(target + suffix, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    return target;
}

// Expectations for one row: id, UTC time as text, sender flag, handle and body.
struct ExpectedMessage {
    qint64 id;
    const char* utc;
    bool from_me;
    const char* handle; // nullptr: none
    const char* text;
};

// The real iOS 5 database, both as the phone left it (every row still in the log) and checkpointed:
// the same two conversations and four messages, dated from Unix seconds.
TEST(LegacySmsDatabase, RealIos5MessagesReadLikeTodaysWithTheirDates) {
    test::TempHome home;
    const char* const sources[] = {"eichbaumj-Presentations/sms.db",
                                   "eichbaumj-Presentations/Logical/sms.db"};
    // The raw and the checkpointed database must give identical results, so the rows still in the
    // log are read as part of the database.
    for (const char* relative : sources) {
        QB_REALDATA_OR_SKIP(source, relative);
        // Each source gets its own work folder built from its middle path components: a three-part
        // path gives Logical/work, and a two-part path gives just /work, so the two copies stay
        // apart.
        const QString path = copy_database(
            source, home.file(QString::fromLatin1(relative).section(u'/', 1, -2) + QStringLiteral("/work")));
        ASSERT_TRUE(is_legacy_sms_database(path)) << relative;
        // The rewrite succeeds only on the old layout and moves the original into an older-layout
        // folder beside it; detection then reports today's layout.
        ASSERT_TRUE(rewrite_legacy_sms_database(path)) << relative;
        EXPECT_TRUE(QFileInfo::exists(QFileInfo(path).path() + QStringLiteral("/older-layout/sms.db")));
        EXPECT_FALSE(is_legacy_sms_database(path)) << "rewritten in today's layout";

        SqliteDb db = connect_sms(path);
        const std::vector<Conversation> conversations = get_conversations(db);
        ASSERT_EQ(conversations.size(), 2U) << relative;
        // Conversations come newest first, so chat 3 precedes chat 2 because its one message is
        // the latest.
        EXPECT_EQ(conversations[0].chat_id, 3);
        EXPECT_EQ(conversations[0].title, u("(209) 649-0617"));
        EXPECT_EQ(conversations[0].message_count, 1);
        EXPECT_EQ(conversations[1].chat_id, 2);
        EXPECT_EQ(conversations[1].title, u("(209) 598-1933"));
        EXPECT_EQ(conversations[1].participants, QStringList{u("(209) 598-1933")});
        EXPECT_EQ(conversations[1].message_count, 3);

        // Rows are listed as chat 2's messages followed by chat 3's, matching the concatenation
        // below; message 6 has no handle.
        const ExpectedMessage expected[] = {
            {6, "2012-03-11 02:08:09", true, nullptr,
             "Check it ouy"}, // a picture message: words in its parts
            {7, "2012-03-11 02:08:44", true, "(209) 598-1933", "Out I mean"},
            {8, "2012-03-11 02:08:54", false, "+12095981933", "Sweet"},
            {9, "2012-04-26 23:56:13", true, "(209) 649-0617",
             "Sending this prior to the logical. This will not be deleted"},
        };
        std::vector<MessageRecord> messages = get_messages(db, 2);
        const std::vector<MessageRecord> later = get_messages(db, 3);
        messages.insert(messages.end(), later.begin(), later.end());
        ASSERT_EQ(messages.size(), 4U);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const MessageRecord& m = messages[i];
            EXPECT_EQ(m.message_id, expected[i].id);
            EXPECT_EQ(utc_text(m.date), QString::fromLatin1(expected[i].utc)) << m.message_id;
            EXPECT_EQ(m.is_from_me != 0, expected[i].from_me) << m.message_id;
            EXPECT_EQ(m.handle,
                      expected[i].handle ? std::optional<QString>(u(expected[i].handle)) : std::nullopt);
            // The body comes from resolved_message_text and is trimmed, so the words of a picture
            // message, taken from its parts, compare like plain text.
            EXPECT_EQ(resolved_message_text(m).first.trimmed(), u(expected[i].text));
            EXPECT_EQ(m.service, u("SMS"));
        }
        // The picture of message 6 is referenced by its own name only: no backup path can be formed.
        const std::vector<AttachmentRecord> pictures = get_attachments(db, 6);
        ASSERT_EQ(pictures.size(), 1U);
        EXPECT_EQ(pictures[0].filename, u("IMG_3766.jpg"));
        EXPECT_EQ(pictures[0].mime_type, u("image/jpeg"));
        // A bare file name yields no relative backup path, unlike the home-relative path in the
        // next test.
        EXPECT_FALSE(attachment_relative_path(pictures[0].filename).has_value());
    }
}

// A generated database of the same layout with what the real one lacks: iMessages, whose dates count from
// 2001, outside any message group, alone and in a room, with an attachment.
TEST(LegacySmsDatabase, IMessageRowsCountFrom2001AndFormTheirOwnChats) {
    // The local zone is set to New York while the expected times are in UTC, so stored values must
    // convert to the same UTC moments whatever zone is set.
    test::ScopedTimeZone tz("America/New_York");
    test::TempHome home;
    const QString path = home.file(QStringLiteral("work/sms.db"));
    QDir().mkpath(home.file(QStringLiteral("work")));
    const qint64 unix_moment = 1341100800; // 2012-07-01 00:00:00 UTC
    // 978307200 is the number of seconds from the Unix epoch to the start of 2001, so the iMessage
    // rows store the same moment counted from 2001.
    const qint64 apple_moment = unix_moment - 978307200;
    {
        // The builder lives in its own scope, so it is finished with the file before the rewrite
        // opens it.
        test::SmsDbBuilder old(path, test::SmsSchema::Ios5);
        old.exec(u("INSERT INTO msg_group (ROWID, type) VALUES (1, 0)"));
        old.exec(u("INSERT INTO group_member (group_id, address) VALUES (1, '+15551230000')"));
        const QString sms = u("INSERT INTO message (ROWID, address, date, text, flags, group_id, is_madrid) "
                              "VALUES (?, '+15551230000', ?, ?, ?, 1, 0)");
        // The two SMS rows differ only in flags, 2 and 3, which the expectations below read as
        // incoming and outgoing.
        old.exec(sms, {10, unix_moment, u("SMS in"), 2});
        old.exec(sms, {11, unix_moment + 60, u("SMS out"), 3});
        const QString imessage =
            u("INSERT INTO message (ROWID, date, text, madrid_handle, madrid_roomname, "
              "madrid_flags, madrid_service, is_madrid) VALUES (?, ?, ?, ?, ?, ?, 'iMessage', 1)");
        // iMessage rows have no address and no group. Rows with a null room name form one chat per
        // handle, and rows sharing a room name form one group chat; of these, only row 21 is
        // expected to be from me.
        old.exec(imessage,
                 {20, apple_moment + 120, u("iMessage in"), u("ana@example.com"), QVariant(), 12289});
        old.exec(imessage,
                 {21, apple_moment + 180, u("iMessage out"), u("ana@example.com"), QVariant(), 36869});
        old.exec(imessage,
                 {30, apple_moment + 240, u("room one"), u("bob@example.com"), u("chat123456"), 12289});
        old.exec(imessage,
                 {31, apple_moment + 300, u("room two"), u("cy@example.com"), u("chat123456"), 77825});
        old.exec(u("INSERT INTO madrid_attachment (ROWID, filename, mime_type, message_id) VALUES (5, "
                   "'~/Library/SMS/Attachments/ab/01/GUID/IMG_0001.JPG', 'image/jpeg', 20)"));
        // A date that is no number is no date, not a guess.
        old.exec(u("INSERT INTO message (ROWID, address, date, text, flags, group_id, is_madrid) VALUES "
                   "(12, '+15551230000', 'yesterday', 'undated', 2, 1, 0)"));
    }
    ASSERT_TRUE(rewrite_legacy_sms_database(path));
    SqliteDb db = connect_sms(path);
    const std::vector<Conversation> conversations = get_conversations(db);
    ASSERT_EQ(conversations.size(), 3U);
    // The room comes first because its messages are the newest, and its title lists the room's
    // handles.
    EXPECT_EQ(conversations[0].title, u("Group: bob@example.com, cy@example.com")) << "the room, newest";
    EXPECT_EQ(conversations[0].participants, (QStringList{u("bob@example.com"), u("cy@example.com")}));
    EXPECT_EQ(conversations[1].title, u("ana@example.com"));
    // The old message group keeps id 1 as its chat id, while the iMessage chats' ids are read from
    // the list.
    EXPECT_EQ(conversations[2].chat_id, 1);

    // Chat 1's undated row sorts first and prints as none. The rest fall one minute apart, because
    // the SMS dates counted from Unix time and the iMessage dates counted from 2001 land on the
    // same UTC clock.
    const struct {
        qint64 chat;
        std::vector<std::pair<const char*, bool>> utc_and_from_me;
    } chats[] = {
        {1, {{"none", false}, {"2012-07-01 00:00:00", false}, {"2012-07-01 00:01:00", true}}},
        {conversations[1].chat_id, {{"2012-07-01 00:02:00", false}, {"2012-07-01 00:03:00", true}}},
        {conversations[0].chat_id, {{"2012-07-01 00:04:00", false}, {"2012-07-01 00:05:00", false}}},
    };
    for (const auto& chat : chats) {
        const std::vector<MessageRecord> messages = get_messages(db, chat.chat);
        ASSERT_EQ(messages.size(), chat.utc_and_from_me.size()) << chat.chat;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(utc_text(messages[i].date), QString::fromLatin1(chat.utc_and_from_me[i].first))
                << messages[i].message_id;
            EXPECT_EQ(messages[i].is_from_me != 0, chat.utc_and_from_me[i].second) << messages[i].message_id;
        }
    }
    const std::vector<AttachmentRecord> attachments = get_attachments(db, 20);
    ASSERT_EQ(attachments.size(), 1U);
    // The transfer name is the last component of the stored filename.
    EXPECT_EQ(attachments[0].transfer_name, u("IMG_0001.JPG"));
    // The leading ~/ is dropped, leaving a path relative to the home folder inside the backup.
    EXPECT_EQ(attachment_relative_path(attachments[0].filename),
              u("Library/SMS/Attachments/ab/01/GUID/IMG_0001.JPG"));
}

// Neither a database already in today's layout nor a non-database file is rewritten: its bytes
// stay identical and no older-layout folder appears.
TEST(LegacySmsDatabase, TodaysLayoutAndUnreadableFilesAreLeftAlone) {
    test::TempHome home;
    const QString today = home.file(QStringLiteral("today/sms.db"));
    test::write_file(today, test::minimal_sms_db(2, 1));
    const QString garbage = home.file(QStringLiteral("garbage/sms.db"));
    test::write_file(garbage, QByteArray(4096, 'x'));
    for (const QString& path : {today, garbage}) {
        const QByteArray before = test::read_file(path);
        EXPECT_FALSE(is_legacy_sms_database(path));
        EXPECT_FALSE(rewrite_legacy_sms_database(path));
        EXPECT_EQ(test::read_file(path), before);
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path() + QStringLiteral("/older-layout")));
    }
}

// Through a backup of iOS 5: the conversation list comes from the rewritten database, and the database
// check counts the real rows.
TEST(LegacySmsDatabase, ABackupOfIos5LoadsItsConversations) {
    QB_REALDATA_OR_SKIP(source, "eichbaumj-Presentations/sms.db");
    test::TempHome home;
    test::BackupBuilder builder;
    // The backup uses the Mbdb index format and reports product version 5.1, and it holds the
    // database and its companions under their HomeDomain path.
    builder.index_format(test::IndexFormat::Mbdb)
        .info(QStringLiteral("Product Version"), QStringLiteral("5.1"));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        builder.add_file(u("HomeDomain"), QStringLiteral("Library/SMS/sms.db") + suffix,
                         test::read_file(source + suffix));
    }
    const QString path = builder.write(home.file(QStringLiteral("Backups/ios5"))).path;
    const std::optional<BackupInfo> info = inspect_backup(path);
    ASSERT_TRUE(info.has_value());
    const QString workspace = new_job_workspace(QStringLiteral("conversation-list"));
    ConversationLoad load = load_conversations(*info, std::nullopt, workspace);
    // The validation counts come from the rewritten rows: four messages in two chats, including
    // the rows that were still in the log.
    EXPECT_EQ(load.validation.message_count, 4);
    EXPECT_EQ(load.validation.chat_count, 2);
    ASSERT_EQ(load.conversations.size(), 2U);
    // Chat 2's index entry counts three messages, first dated at message 6. It counts message 6's
    // picture as referenced and unavailable, because no backup path can be formed from a bare
    // name.
    EXPECT_EQ(load.conversation_index.at(2).messages, 3);
    EXPECT_EQ(load.conversation_index.at(2).first_date->toTimeZone(QTimeZone::utc()),
              QDateTime(QDate(2012, 3, 11), QTime(2, 8, 9), QTimeZone::utc()));
    EXPECT_EQ(load.conversation_index.at(2).referenced, 1);
    EXPECT_EQ(load.conversation_index.at(2).unavailable, 1);
    // The job workspace created above is removed once the checks have run.
    cleanup_workspace(workspace);
}

} // namespace
} // namespace qb
