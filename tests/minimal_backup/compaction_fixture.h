#pragma once

// A small backup shaped for compaction: the Messages and Contacts databases, attachments (one under a
// lower-case path, which the selection still keeps), and files and folders that must be left out.

#include "support/backup_builder.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <map>
#include <optional>

namespace qb::test {

inline const QString PASSWORD = QStringLiteral("correct horse");

struct SourceShape {
    bool encrypted = false;
    bool flat = false; // stored files at the top level instead of two-character folders
};

inline BackupBuilder compaction_source(const SourceShape& shape = {}) {
    BackupBuilder builder;
    builder.info(QStringLiteral("Device Name"), QString::fromUtf8("Zo\xc3\xab's iPhone"));
    builder.info(QStringLiteral("Product Version"), QStringLiteral("17.4"));
    builder.layout(shape.flat ? PayloadLayout::Flat : PayloadLayout::TwoLevel);
    if (shape.encrypted) {
        builder.encrypt({.password = PASSWORD});
    }
    const QString home = QStringLiteral("HomeDomain");
    const QString media = QStringLiteral("MediaDomain");
    builder.add_file(home, QStringLiteral("Library/SMS/sms.db"), minimal_sms_db(3, 2));
    builder.add_file(home, QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"), QByteArray(700, 'a'));
    builder.add_folder(media, QStringLiteral("Library/SMS/Attachments/aa"));
    builder.add_file(media, QStringLiteral("Library/SMS/Attachments/aa/01/A/IMG_0001.JPG"),
                     QByteArray(2048, 'j'));
    builder.add_file(media, QStringLiteral("library/sms/attachments/bb/02/B/voice.caf"),
                     QByteArray(300, 'v'));
    // Not message data: left out of the copy.
    builder.add_file(home, QStringLiteral("Library/SMS/sms.db.old"), "old");
    builder.add_file(home, QStringLiteral("Library/SMS/Drafts/draft.plist"), "draft");
    builder.add_file(QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0002.HEIC"),
                     QByteArray(4096, 'c'));
    return builder;
}

// Every file below a folder (relative path) with the SHA-256 of its content: equal digests mean nothing
// was added, removed or changed.
inline std::map<QString, QByteArray> tree_digest(const QString& folder) {
    std::map<QString, QByteArray> digest;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QByteArray hash = "unreadable";
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash sha(QCryptographicHash::Sha256);
            sha.addData(&file);
            hash = sha.result().toHex();
        }
        digest[path.mid(folder.size() + 1)] = hash;
    }
    return digest;
}

} // namespace qb::test
