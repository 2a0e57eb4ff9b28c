#pragma once

#include "backup/encrypted/keybag.h"
#include "common/sqlite.h"

#include <QString>
#include <memory>

namespace qb {

class AtomicFile;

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
    crypto::SecretBytes file_key(const QByteArray& record, std::optional<qint64> protection_class,
                                 const QString& display);
    void decrypt_to(const QString& stored_file, const crypto::SecretBytes& key, qint64 size,
                    const QString& display, AtomicFile& out);

    QString backup_path_;
    ClassKeys keys_;
    SqliteDb manifest_;
};

} // namespace qb
