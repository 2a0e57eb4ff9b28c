/*
 * Builds the backup used by the export window tests: an address book with two contacts and a
 * Messages database with a named group chat, an SMS chat with a code message, and a chat whose one
 * attachment is stored in two domains. Message times are given as New York wall-clock times and
 * turned into nanoseconds since 2001. The format argument picks both the index format and the iOS
 * version written into the info. The returned OptionsBackup carries the folder and the three chat
 * ids for tests to select.
 */
#include "options_backup.h"

#include "support/backup_builder.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/sms_db_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace qb::test {
namespace {

// As in the other sample, a failed open fails the test and returns empty bytes.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

} // namespace

// Converts a New York wall-clock time to nanoseconds since 2001-01-01 00:00 UTC. For example,
// 2001-01-01 00:00 in New York is 05:00 UTC, 18000 s after that point, giving 18,000,000,000,000.
qint64 apple_nanos(const QDate& date, const QTime& time) {
    const QDateTime local(date, time, QTimeZone(QByteArrayLiteral("America/New_York")));
    // The 2001 epoch as Unix seconds, so subtracting it from a Unix time gives seconds since 2001.
    const qint64 apple_epoch = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    return (local.toSecsSinceEpoch() - apple_epoch) * 1000000000LL;
}

OptionsBackup write_options_backup(const QString& folder, const QString& device_name,
                                   const QDateTime& last_backup, IndexFormat format) {
    QTemporaryDir scratch;
    EXPECT_TRUE(scratch.isValid());
    const QString sms_path = scratch.filePath(QStringLiteral("sms.db"));
    const QString book_path = scratch.filePath(QStringLiteral("AddressBook.sqlitedb"));

    BackupBuilder builder;
    builder.info(QStringLiteral("Device Name"), device_name)
        .info(QStringLiteral("Display Name"), device_name)
        .info(QStringLiteral("Product Version"),
              format == IndexFormat::Mbdb ? QStringLiteral("9.3.6") : QStringLiteral("17.4"))
        .index_format(format);
    if (last_backup.isValid()) {
        builder.info(QStringLiteral("Last Backup Date"), last_backup);
        builder.status(QStringLiteral("Date"), last_backup);
    }
    {
        AddressBookBuilder book(book_path);
        book.add_person({QStringLiteral("Grace"),
                         {},
                         QStringLiteral("Hopper"),
                         {},
                         {},
                         {QStringLiteral("(555) 000-1111")},
                         {}});
        book.add_person({QStringLiteral("Ada"),
                         {},
                         QStringLiteral("Lovelace"),
                         {},
                         {},
                         {QStringLiteral("(555) 222-3333")},
                         {}});
    }

    OptionsBackup result;
    {
        SmsDbBuilder sms(sms_path, SmsSchema::Ios14);
        const qint64 grace = sms.add_handle(QStringLiteral("+15550001111"));
        const qint64 alice = sms.add_handle(QStringLiteral("alice@example.com"));
        const qint64 stranger = sms.add_handle(QStringLiteral("+15559876543"), QStringLiteral("SMS"));
        const qint64 ada = sms.add_handle(QStringLiteral("+15552223333"));
        result.group_chat =
            sms.add_chat(QStringLiteral("chat123456789"), QStringLiteral("Project Group"), {grace, alice});
        result.code_chat =
            sms.add_chat(QStringLiteral("+15559876543"), {}, {stranger}, QStringLiteral("SMS"));
        result.ambiguous_chat = sms.add_chat(QStringLiteral("+15552223333"), {}, {ada});

        const auto add = [&sms](qint64 chat, qint64 handle, bool from_me, const QDate& date,
                                const QTime& time, const QString& text) {
            SmsMessageSpec message;
            // Messages from the owner carry handle 0 rather than the chat partner's handle.
            message.handle_id = from_me ? 0 : handle;
            message.is_from_me = from_me;
            message.text = text;
            message.date = apple_nanos(date, time);
            return sms.add_message(chat, message);
        };
        // Adds the attachment row and the stored file together, with the row's size taken from the
        // bytes, so each attachment added this way is present in the backup.
        const auto attach = [&sms, &builder](qint64 message, const QString& relative, const QString& mime,
                                             const QByteArray& bytes) {
            sms.add_attachment(message, {QStringLiteral("~/") + relative, mime,
                                         relative.section(QLatin1Char('/'), -1), bytes.size()});
            builder.add_file(QStringLiteral("MediaDomain"), relative, bytes);
        };
        const qint64 g = result.group_chat;
        // Seven group-chat messages between 2019 and 2024, three of them on 2024-03-05.
        add(g, grace, false, {2019, 6, 1}, {10, 0}, QStringLiteral("Old news from 2019"));
        add(g, grace, false, {2023, 3, 5}, {9, 0}, QStringLiteral("Lunch tomorrow?"));
        const qint64 notes =
            add(g, alice, false, {2024, 3, 5}, {9, 15}, QStringLiteral("Meeting notes attached"));
        // The group chat's two attachments: a PDF on a message from the second participant and a
        // JPEG on one sent by the owner.
        attach(notes, QStringLiteral("Library/SMS/Attachments/b1/01/N/notes.pdf"),
               QStringLiteral("application/pdf"), QByteArray("%PDF-1.4 notes"));
        const qint64 photo = add(g, grace, true, {2024, 3, 5}, {14, 30}, QStringLiteral("Here is the photo"));
        attach(photo, QStringLiteral("Library/SMS/Attachments/b1/02/P/photo.jpg"),
               QStringLiteral("image/jpeg"), QByteArray("jpeg bytes"));
        add(g, grace, false, {2024, 3, 5}, {18, 45}, QStringLiteral("Dinner plans tonight"));
        add(g, grace, true, {2024, 3, 7}, {8, 0}, QStringLiteral("Good morning"));
        add(g, alice, false, {2024, 4, 2}, {12, 0}, QStringLiteral("April fools was yesterday"));

        // Two messages five minutes apart in the SMS chat, one from each side.
        add(result.code_chat, stranger, false, {2024, 1, 10}, {10, 0}, QStringLiteral("Your code is 1234"));
        add(result.code_chat, stranger, true, {2024, 1, 10}, {10, 5}, QStringLiteral("Thanks"));

        const qint64 copies =
            add(result.ambiguous_chat, ada, false, {2024, 2, 1}, {11, 0}, QStringLiteral("Two copies"));
        const QString twice = QStringLiteral("Library/SMS/Attachments/c1/03/T/twice.jpg");
        // Added directly rather than through attach, so the size is fixed at 4 and the file is
        // added twice below, with different bytes under MediaDomain and HomeDomain.
        sms.add_attachment(copies, {QStringLiteral("~/") + twice, QStringLiteral("image/jpeg"),
                                    QStringLiteral("twice.jpg"), 4});
        builder.add_file(QStringLiteral("MediaDomain"), twice, QByteArray("jpeg"));
        builder.add_file(QStringLiteral("HomeDomain"), twice, QByteArray("older"));
        // finish runs before the database file is read below, and the scope ends the builder
        // before its bytes are taken.
        sms.finish();
    }
    builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"),
                     read_bytes(sms_path));
    builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                     read_bytes(book_path));
    QDir().mkpath(folder);
    // The path returned by write is kept, rather than the folder argument.
    result.folder = builder.write(folder).path;
    return result;
}

} // namespace qb::test
