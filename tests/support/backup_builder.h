#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Writes iOS backup folders for tests, benchmarks and sample backups: Manifest.db with the real iOS
// schema and MBFile records, Manifest.plist / Info.plist / Status.plist, and the stored files, plain or
// encrypted the way a device encrypts them (keybag, wrapped class keys, encrypted manifest and files).
// The encryption here is written directly on OpenSSL, independently of the reader it is meant to test.
namespace qb {
class SqliteDb;
}

namespace qb::test {

enum class PlistFormat { Binary, Xml };
enum class PayloadLayout { TwoLevel, Flat }; // <backup>/<2 digits>/<id> (iOS 10+) or <backup>/<id>
// Manifest.db (iOS 10 and later) or Manifest.mbdb (iOS 4 to 9: stored files flat, a single-stage keybag,
// the index itself never encrypted, each record carrying its wrapped file key).
enum class IndexFormat { ManifestDb, Mbdb };

struct BackupEncryption {
    QString password;
    quint32 iterations = 1;                   // ITER, the SHA-1 stage (devices: 10,000)
    std::optional<quint32> dp_iterations = 1; // DPIC, the SHA-256 stage (devices: 10,000,000); absent for
                                              // the single-stage derivation of backups before iOS 10.2
    bool encrypt_manifest = true;             // ManifestKey + encrypted Manifest.db (iOS 10.2 and later)
    quint32 manifest_class = 4;
};

// One row of the manifest and, for regular files, its stored bytes.
struct BackupEntry {
    QString domain;
    QString relative_path;
    QByteArray content;
    int flags = 1;                // 1 file, 2 folder, 4 link
    QString file_id;              // empty: SHA-1 of "domain-relativePath", as devices name them
    quint32 protection_class = 3; // encrypted backups: the class whose key wraps the file key
    QDateTime modified = QDateTime::fromSecsSinceEpoch(1609459200, QTimeZone::utc());
    bool store_payload = true;            // false: a row whose stored file is missing
    bool with_key = true;                 // encrypted: false writes an MBFile without EncryptionKey
    std::optional<QByteArray> blob;       // replaces the generated MBFile record (null QByteArray: SQL NULL)
    std::optional<quint64> recorded_size; // Manifest.mbdb: the size the record states, when not the real one
};

// What a written backup used, so tests can craft damaged variants.
struct BuiltBackup {
    QString path;
    bool encrypted = false;
    QByteArray kek;                           // encrypted only
    std::map<quint32, QByteArray> class_keys; // usable (password-wrapped) class keys
    QByteArray manifest_key;                  // the Manifest.db key
    std::map<QString, QByteArray> file_keys;  // by file identifier
};

class BackupBuilder {
public:
    BackupBuilder();

    BackupBuilder& plist_format(PlistFormat format);
    BackupBuilder& layout(PayloadLayout layout);
    BackupBuilder& encrypt(BackupEncryption encryption);
    // Manifest.mbdb also sets the flat layout, the single-stage keybag and no manifest encryption.
    BackupBuilder& index_format(IndexFormat format);
    // Values for Info.plist, Status.plist and Manifest.plist (an invalid QVariant removes the key).
    BackupBuilder& info(const QString& key, const QVariant& value);
    BackupBuilder& status(const QString& key, const QVariant& value);
    BackupBuilder& manifest_plist(const QString& key, const QVariant& value);
    // Without MBFile records the "file" column is NULL (large plain manifests for benchmarks).
    BackupBuilder& with_records(bool on);

    BackupBuilder& add(BackupEntry entry);
    BackupBuilder& add_file(const QString& domain, const QString& relative_path, const QByteArray& content);
    BackupBuilder& add_folder(const QString& domain, const QString& relative_path);

    // Writes the backup into folder (created; existing files with the same names are replaced).
    BuiltBackup write(const QString& folder) const;

    std::vector<BackupEntry>& entries() { return entries_; }

private:
    void write_manifest_db(const QString& folder, BuiltBackup& built) const;

    PlistFormat format_ = PlistFormat::Binary;
    PayloadLayout layout_ = PayloadLayout::TwoLevel;
    IndexFormat index_format_ = IndexFormat::ManifestDb;
    std::optional<BackupEncryption> encryption_;
    QVariantMap info_;
    QVariantMap status_;
    QVariantMap manifest_;
    bool records_ = true;
    std::vector<BackupEntry> entries_;
};

// One record of a Manifest.mbdb, written field by field (texts: 16-bit big-endian length and bytes,
// absent ones as 0xFFFF; numbers big-endian).
struct MbdbRecordSpec {
    std::optional<QByteArray> domain = QByteArray("HomeDomain");
    std::optional<QByteArray> path;
    std::optional<QByteArray> link_target;
    std::optional<QByteArray> data_hash;
    std::optional<QByteArray> encryption_key;
    quint16 mode = 0100644;
    quint64 inode = 1234;
    quint32 user_id = 501;
    quint32 group_id = 501;
    quint32 last_modified = 1609459200;
    quint32 last_accessed = 1609459200;
    quint32 created = 1609459200;
    quint64 size = 0;
    quint8 protection_class = 4;
    std::vector<std::pair<QByteArray, QByteArray>> properties;
};
inline const QByteArray MBDB_HEADER("mbdb\x05\x00", 6);
QByteArray mbdb_record(const MbdbRecordSpec& spec);

// Opens the written Manifest.db (decrypted first when the backup is encrypted), lets edit change it, and
// writes it back the way it was stored.
void rewrite_manifest(const BuiltBackup& backup, const std::function<void(SqliteDb&)>& edit);

// Device naming of stored files: lower-case hex SHA-1 of "domain-relativePath".
QString backup_file_id(const QString& domain, const QString& relative_path);

// The schema of a real iOS Manifest.db (iOS 14.3).
extern const char* const MANIFEST_DB_SCHEMA;

// Building blocks, on OpenSSL directly.
QByteArray random_bytes(int size);
QByteArray aes_wrap(const QByteArray& kek, const QByteArray& key);       // RFC 3394
QByteArray aes_unwrap(const QByteArray& kek, const QByteArray& wrapped); // RFC 3394; fails on a bad check
QByteArray aes_cbc_encrypt(const QByteArray& key, const QByteArray& plain, bool pad = true); // zero IV
QByteArray aes_cbc_decrypt(const QByteArray& key, const QByteArray& cipher); // zero IV, padded
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, bool sha256);

// Keybag writing: one item, and a whole backup keybag.
QByteArray keybag_item(const char* tag, const QByteArray& value);
QByteArray keybag_item(const char* tag, quint32 value);
struct KeybagClassSpec {
    quint32 protection_class;
    quint32 wrap; // 2 password, 3 password and device
    QByteArray wrapped_key;
};
QByteArray make_keybag(const QByteArray& salt, quint32 iterations, const QByteArray& dp_salt,
                       std::optional<quint32> dp_iterations, const std::vector<KeybagClassSpec>& classes);

// An MBFile record as a device archives it (NSKeyedArchiver, binary plist).
QByteArray make_mbfile(const QString& relative_path, qint64 size, quint32 protection_class,
                       const std::optional<QByteArray>& encryption_key, qint64 mode, qint64 last_modified);

// A minimal Messages database: the tables chat, handle and message with the given row counts, and a
// table of padding_bytes more (for work that must take a while).
QByteArray minimal_sms_db(int messages, int chats, qint64 padding_bytes = 0);

} // namespace qb::test
