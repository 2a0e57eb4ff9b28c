/*
 * Builds the sample Messages backup described in the header. An address-book database and a
 * Messages database using the Ios14 schema are written into a scratch folder, read back as bytes
 * and added to a backup builder. The builder also gets the device info and, when a password is
 * given, encryption, and then writes the backup into the target folder. The scratch folder is
 * deleted when the function returns, so both databases must be read before then.
 */
#include "messages_backup.h"

#include "support/backup_builder.h"
#include "support/fixtures/address_book_builder.h"
#include "support/fixtures/sms_db_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb::test {
namespace {

// Nanoseconds per second; message dates are given as seconds times NS.
constexpr qint64 NS = 1000000000;

// A failed open records a test failure naming the path and returns empty bytes, so the builder
// still receives a file.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

} // namespace

QString write_messages_backup(const QString& folder, const MessagesBackupSpec& spec) {
    QTemporaryDir scratch;
    EXPECT_TRUE(scratch.isValid());
    const QString sms_path = scratch.filePath(QStringLiteral("sms.db"));
    const QString book_path = scratch.filePath(QStringLiteral("AddressBook.sqlitedb"));

    BackupBuilder builder;
    builder.info(QStringLiteral("Device Name"), spec.device_name)
        .info(QStringLiteral("Display Name"), spec.device_name)
        .info(QStringLiteral("Product Version"), spec.ios_version);
    // An invalid (default) date leaves out both the info date and the status date.
    if (spec.last_backup.isValid()) {
        builder.info(QStringLiteral("Last Backup Date"), spec.last_backup);
        builder.status(QStringLiteral("Date"), spec.last_backup);
    }
    if (spec.password) {
        BackupEncryption encryption;
        encryption.password = *spec.password;
        builder.encrypt(encryption);
    }
    {
        // Scoped so the address-book builder is gone before read_bytes copies its file below.
        AddressBookBuilder book(book_path);
        book.add_person({QStringLiteral("Ada"),
                         {},
                         QStringLiteral("Lovelace"),
                         {},
                         {},
                         {QStringLiteral("(555) 123-4567")},
                         {}});
    }
    {
        SmsDbBuilder sms(sms_path, SmsSchema::Ios14);
        // With empty set, finish still runs below, but no handles, chats or messages are added.
        if (!spec.empty) {
            const qint64 ada = sms.add_handle(QStringLiteral("+15551234567"));
            // The second handle uses the SMS service; the first keeps the builder's default.
            const qint64 stranger = sms.add_handle(QStringLiteral("+15559876543"), QStringLiteral("SMS"));
            const qint64 ada_chat = sms.add_chat(QStringLiteral("+15551234567"), {}, {ada});
            const qint64 stranger_chat =
                sms.add_chat(QStringLiteral("+15559876543"), {}, {stranger}, QStringLiteral("SMS"));
            SmsMessageSpec message;
            message.handle_id = ada;
            message.text = QStringLiteral("Hello");
            message.date = 700000000 * NS; // 2023-03-08 (New York)
            const qint64 first = sms.add_message(ada_chat, message);
            message.text = QStringLiteral("Pictures attached");
            message.date = 700000100 * NS;
            const qint64 second = sms.add_message(ada_chat, message);
            message.text = QStringLiteral("Thanks!");
            message.is_from_me = true;
            // 86400 seconds after the first message.
            message.date = 700086400 * NS; // a day later
            sms.add_message(ada_chat, message);

            // Each attachment row gets a ~/ path, takes its file name from the last path part, and
            // is given a size of 4, the length of jpeg.
            const auto attach = [&sms](qint64 message_id, const QString& relative) {
                return sms.add_attachment(message_id,
                                          {QStringLiteral("~/") + relative, QStringLiteral("image/jpeg"),
                                           relative.section(QLatin1Char('/'), -1), 4});
            };
            const QString present = QStringLiteral("Library/SMS/Attachments/aa/01/A/present.jpg");
            const QString twice = QStringLiteral("Library/SMS/Attachments/aa/02/B/twice.jpg");
            attach(first, present);
            attach(first, twice);
            // The same path in a second row, on the second message, so one stored file serves two
            // attachments.
            attach(second, twice);
            // No file is added for this row, so the attachment is missing from the backup.
            attach(second, QStringLiteral("Library/SMS/Attachments/aa/03/C/missing.jpg"));
            builder.add_file(QStringLiteral("MediaDomain"), present, QByteArray("jpeg"));
            builder.add_file(QStringLiteral("MediaDomain"), twice, QByteArray("jpeg"));
            // The same relative path under HomeDomain with other bytes, so the backup holds two
            // files for one attachment path.
            builder.add_file(QStringLiteral("HomeDomain"), twice, QByteArray("older"));

            // Reset so the stranger's message does not inherit is_from_me or the other fields set
            // above.
            message = SmsMessageSpec();
            message.handle_id = stranger;
            message.service = QStringLiteral("SMS");
            message.text = QStringLiteral("Your code is 1234");
            message.date = 600000000 * NS; // 2020-01-06
            sms.add_message(stranger_chat, message);
        }
        sms.finish();
    }
    builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"),
                     read_bytes(sms_path));
    builder.add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                     read_bytes(book_path));
    QDir().mkpath(folder);
    return builder.write(folder).path;
}

} // namespace qb::test
