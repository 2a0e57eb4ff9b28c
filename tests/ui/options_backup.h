#pragma once

#include "support/backup_builder.h"

#include <QDateTime>
#include <QString>

namespace qb::test {

// A plain backup for the export options and the export itself (times in America/New_York):
//  - "Project Group" (group chat with Grace Hopper, named by the address book, and alice@example.com):
//    2019-06-01 10:00 Grace "Old news from 2019"; 2023-03-05 09:00 Grace "Lunch tomorrow?";
//    2024-03-05 09:15 alice "Meeting notes attached" with notes.pdf; 2024-03-05 14:30 me "Here is the
//    photo" with photo.jpg; 2024-03-05 18:45 Grace "Dinner plans tonight"; 2024-03-07 08:00 me "Good
//    morning"; 2024-04-02 12:00 alice "April fools was yesterday". Both attachments are in the backup.
//  - +1 555 987 6543 (no name): 2024-01-10 10:00 "Your code is 1234", 10:05 me "Thanks".
//  - Ada Lovelace: 2024-02-01 11:00 "Two copies" with twice.jpg, which the backup holds in two domains.
struct OptionsBackup {
    QString folder;
    qint64 group_chat = 0;
    qint64 code_chat = 0;
    qint64 ambiguous_chat = 0;
};

inline constexpr int GROUP_MESSAGES = 7;

// Writes the backup into folder (created). Call with TZ set to America/New_York. With the index format
// Mbdb it is a backup of iOS 9.3.6 in the older format (Manifest.mbdb, stored files flat).
OptionsBackup write_options_backup(const QString& folder,
                                   const QString& device_name = QStringLiteral("Test iPhone"),
                                   const QDateTime& last_backup = {},
                                   IndexFormat format = IndexFormat::ManifestDb);

// A local time in New York as the Messages database stores it (nanoseconds since 2001).
qint64 apple_nanos(const QDate& date, const QTime& time);

} // namespace qb::test
