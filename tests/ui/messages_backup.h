#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qb::test {

// A small backup with a Messages database and an address book, plain or (with a password) encrypted:
//  - "Ada Lovelace" (+1 555 123 4567, named by the address book): three messages, with one attachment
//    stored once, one stored twice (in two domains), the same path again in another attachment row,
//    and one attachment missing from the backup;
//  - +1 555 987 6543 (no name): one message, no attachments.
// With empty set, the Messages database has its tables but no chats.
struct MessagesBackupSpec {
    QString device_name = QStringLiteral("Test iPhone");
    QString ios_version = QStringLiteral("17.4");
    QDateTime last_backup;
    std::optional<QString> password;
    bool empty = false;
};

// Writes the backup into folder (created) and returns the folder.
QString write_messages_backup(const QString& folder, const MessagesBackupSpec& spec = {});

// Messages in the sample, all chats together.
inline constexpr int MESSAGES_IN_SAMPLE = 4;

} // namespace qb::test
