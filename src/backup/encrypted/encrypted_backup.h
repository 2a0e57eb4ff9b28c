#pragma once

#include "backup/encrypted/keybag.h"
#include "common/sqlite.h"

#include <QString>
#include <QVariantMap>
#include <memory>

namespace qb {

class AtomicFile;

// The Manifest.plist of an encrypted backup and its key bag, read and checked before anything is derived
// from the password. Throws qb::Error with one sentence: no Manifest.plist (not found), a damaged one, a
// backup that is not encrypted, a damaged key bag.
struct EncryptedBackupPlist {
    QVariantMap plist;
    Keybag keybag;
};
EncryptedBackupPlist read_encrypted_backup_plist(const QString& backup_path);

// An unlocked encrypted backup (iOS 10 and later): the class keys from its keybag and its Manifest.db,
// decrypted into memory only. The password is used once to derive the keys and not kept; the keys are
// wiped when the object goes away. One task at a time may use an object.
class EncryptedBackup {
public:
    // Reads Manifest.plist, unlocks the keybag with the password and decrypts Manifest.db. Throws qb::Error
    // with one sentence: a wrong password, a damaged keybag, manifest key or manifest, a missing file.
    static std::unique_ptr<EncryptedBackup> open(const QString& backup_path, const QString& password);
    ~EncryptedBackup();
    EncryptedBackup(const EncryptedBackup&) = delete;
    EncryptedBackup& operator=(const EncryptedBackup&) = delete;

    // The decrypted manifest, read-only. Prepare one statement on it (a cursor), run it, drop it.
    SqliteDb& manifest() { return manifest_; }

    // Writes the decrypted content of the regular file with exactly this domain and relative path to
    // output_path. The bytes go to a temporary file beside the output and are moved into place only
    // after the padding and the recorded size have been checked; on any failure nothing is left at
    // output_path. Throws qb::Error.
    void extract_file(const QString& relative_path, const QString& domain, const QString& output_path);

private:
    EncryptedBackup(QString backup_path, ClassKeys keys, SqliteDb manifest);

    struct Row {
        QString file_id;
        QByteArray blob;
    };
    std::optional<Row> find_row(const QString& relative_path, const QString& domain);

    QString backup_path_;
    ClassKeys keys_;
    SqliteDb manifest_;
};

} // namespace qb
