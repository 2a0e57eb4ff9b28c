#include "backup/encrypted/encrypted_backup.h"

#include "backup/backup_reader.h"
#include "backup/encrypted/file_decryption.h"
#include "backup/encrypted/mbfile.h"
#include "backup/stored_file.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace qb {
namespace {

constexpr qint64 CHUNK = 1024 * 1024;
// Manifest.plist is a few kilobytes even with a long application list.
constexpr qint64 MAX_MANIFEST_PLIST_BYTES = 64 * 1024 * 1024;
// The decrypted manifest lives in memory; real ones reach a few hundred megabytes.
constexpr qint64 MAX_MANIFEST_DB_BYTES = qint64{4} * 1024 * 1024 * 1024;
const QByteArray SQLITE_MAGIC("SQLite format 3\0", 16);

quint32 le32(const QByteArray& bytes) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    return quint32{u[0]} | (quint32{u[1]} << 8) | (quint32{u[2]} << 16) | (quint32{u[3]} << 24);
}

[[noreturn]] void fail(const QString& message, ErrorKind kind = ErrorKind::InvalidData) {
    throw Error(message, kind);
}

[[noreturn]] void read_failure(const QFile& file) {
    throw Error(QStringLiteral("Could not read %1: %2")
                    .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
}

// Reads exactly size bytes or fails.
void read_exactly(QFile& file, char* out, qint64 size) {
    while (size > 0) {
        const qint64 got = file.read(out, size);
        if (got <= 0) {
            read_failure(file);
        }
        out += got;
        size -= got;
    }
}

[[noreturn]] void manifest_damaged() {
    fail(QStringLiteral("The backup's Manifest.db could not be decrypted; the backup may be damaged."));
}

// Reads Manifest.db into memory, decrypting it when a key is given, and returns the bare database image.
QByteArray load_manifest_image(const QString& path, const crypto::SecretBytes* key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read_failure(file);
    }
    const qint64 size = file.size();
    if (size > MAX_MANIFEST_DB_BYTES) {
        fail(QStringLiteral("The backup's Manifest.db is too large to open."), ErrorKind::General);
    }
    if (size < SQLITE_MAGIC.size() ||
        (key != nullptr && size % static_cast<qint64>(crypto::CbcDecryptor::BLOCK) != 0)) {
        manifest_damaged();
    }
    QByteArray image(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::optional<crypto::CbcDecryptor> decryptor;
    if (key != nullptr) {
        decryptor.emplace(*key);
    }
    for (qint64 done = 0; done < size;) {
        check_cancelled();
        const qint64 part = std::min(CHUNK, size - done);
        char* at = image.data() + done;
        read_exactly(file, at, part);
        if (decryptor) {
            auto* bytes = reinterpret_cast<unsigned char*>(at);
            decryptor->update(bytes, static_cast<std::size_t>(part), bytes);
        }
        done += part;
    }
    if (!image.startsWith(SQLITE_MAGIC) || image.size() < 100) {
        crypto::wipe(image);
        manifest_damaged();
    }
    if (decryptor) {
        // Device-made manifests carry PKCS#7 padding (a whole block, since a database is whole pages).
        // Some tools write none; the page size in the header tells the two apart.
        const auto* header = reinterpret_cast<const unsigned char*>(image.constData());
        const qint64 page = header[16] == 0 && header[17] == 1 ? 65536 : (header[16] << 8) | header[17];
        const auto padding = crypto::pkcs7_padding(reinterpret_cast<const unsigned char*>(image.constData()) +
                                                   image.size() - crypto::CbcDecryptor::BLOCK);
        if (page < 512) {
            crypto::wipe(image);
            manifest_damaged();
        }
        if (padding && (image.size() - static_cast<qsizetype>(*padding)) % page == 0) {
            image.truncate(image.size() - static_cast<qsizetype>(*padding));
        } else if (image.size() % page != 0) {
            crypto::wipe(image);
            manifest_damaged();
        }
    }
    // The device writes its manifest in write-ahead-log mode, which an in-memory database cannot use:
    // mark the private copy as a rollback-journal database (header bytes 18 and 19).
    if (image.at(18) == 2 && image.at(19) == 2) {
        image[18] = 1;
        image[19] = 1;
    }
    return image;
}

} // namespace

EncryptedBackup::EncryptedBackup(QString backup_path, ClassKeys keys, SqliteDb manifest)
    : backup_path_(std::move(backup_path)), keys_(std::move(keys)), manifest_(std::move(manifest)) {}

EncryptedBackup::~EncryptedBackup() = default; // ClassKeys wipe themselves

EncryptedBackupPlist read_encrypted_backup_plist(const QString& backup_path) {
    // Like the stored files, the property list is confined to the backup folder.
    const auto plist_path = backup_own_file(backup_path, QStringLiteral("Manifest.plist"));
    if (!plist_path || !QFileInfo(*plist_path).isFile()) {
        fail(QStringLiteral("The backup folder has no Manifest.plist."), ErrorKind::NotFound);
    }
    QVariantMap plist = read_plist_dict(*plist_path, MAX_MANIFEST_PLIST_BYTES);
    if (plist.isEmpty()) {
        fail(QStringLiteral("The backup's Manifest.plist is damaged."));
    }
    const QVariant flag = plist.value(QStringLiteral("IsEncrypted"));
    // The same reading of the flag as discovery's, so that both agree on every backup.
    if (!flag.isValid() || !flag.toBool()) {
        fail(QStringLiteral("This backup is not encrypted."));
    }
    const QVariant bag_value = plist.value(QStringLiteral("BackupKeyBag"));
    auto keybag =
        bag_value.typeId() == QMetaType::QByteArray ? parse_keybag(bag_value.toByteArray()) : std::nullopt;
    if (!keybag) {
        fail(QStringLiteral("The backup's key bag is damaged, so the backup cannot be unlocked."));
    }
    return EncryptedBackupPlist{std::move(plist), std::move(*keybag)};
}

std::unique_ptr<EncryptedBackup> EncryptedBackup::open(const QString& backup_path, const QString& password) {
    const auto [plist, keybag] = read_encrypted_backup_plist(backup_path);
    // iOS 10.2 and later encrypt Manifest.db under this key; iOS 10.0 and 10.1 left it plain.
    const QVariant manifest_key_value = plist.value(QStringLiteral("ManifestKey"));
    const bool has_manifest_key = manifest_key_value.isValid();
    if (has_manifest_key && (manifest_key_value.typeId() != QMetaType::QByteArray ||
                             manifest_key_value.toByteArray().size() != WRAPPED_KEY_RECORD_BYTES)) {
        fail(QStringLiteral("The backup's manifest key is damaged."));
    }
    // Everything cheap is checked before the deliberately slow key derivation.
    const QString db_path = backup_own_file(backup_path, QStringLiteral("Manifest.db"))
                                .value_or(backup_path + QStringLiteral("/Manifest.db"));
    if (!QFileInfo(db_path).isFile()) {
        fail(QStringLiteral("The backup folder has no Manifest.db."), ErrorKind::NotFound);
    }

    ClassKeys keys = unlock_keybag(keybag, password);
    check_cancelled();

    QByteArray image;
    if (has_manifest_key) {
        const QByteArray record = manifest_key_value.toByteArray();
        const auto class_key = keys.find(le32(record));
        std::optional<crypto::SecretBytes> db_key;
        if (class_key != keys.end()) {
            db_key = crypto::aes_key_unwrap(class_key->second, record.mid(4));
        }
        if (!db_key || db_key->size() != 32) {
            fail(QStringLiteral(
                "The backup's manifest key could not be unlocked; the backup may be damaged."));
        }
        image = load_manifest_image(db_path, &*db_key);
    } else {
        image = load_manifest_image(db_path, nullptr);
    }

    SqliteDb db;
    try {
        db = SqliteDb::from_image(image);
        crypto::wipe(image);
        // Queries may be any SQL; none of them may change the manifest.
        db.exec(QStringLiteral("PRAGMA query_only = ON"));
        db.prepare(QStringLiteral("SELECT fileID, domain, relativePath, flags, file FROM Files LIMIT 1"))
            .step();
    } catch (const SqliteError&) {
        crypto::wipe(image);
        fail(QStringLiteral("The backup's Manifest.db is damaged or is not a backup manifest."));
    }
    return std::unique_ptr<EncryptedBackup>(new EncryptedBackup(backup_path, std::move(keys), std::move(db)));
}

std::optional<EncryptedBackup::Row> EncryptedBackup::find_row(const QString& relative_path,
                                                              const QString& domain) {
    {
        auto stmt =
            manifest_.prepare(QStringLiteral("SELECT fileID, file FROM Files WHERE domain = ? AND "
                                             "relativePath = ? AND flags = 1 ORDER BY fileID LIMIT 1"));
        stmt.bind(1, domain).bind(2, relative_path);
        if (stmt.step()) {
            return Row{stmt.text(0), stmt.blob(1)};
        }
    }
    // Callers pass the normalised path; a row may store the same path in another spelling
    // ("Library//SMS/./sms.db"). Such rows are rare, so the slow comparison runs only after a miss.
    auto stmt = manifest_.prepare(QStringLiteral(
        "SELECT fileID, relativePath, file FROM Files WHERE domain = ? AND flags = 1 ORDER BY fileID"));
    stmt.bind(1, domain);
    while (stmt.step()) {
        if (safe_relative_path(stmt.text(1)) == relative_path) {
            return Row{stmt.text(0), stmt.blob(2)};
        }
    }
    return std::nullopt;
}

void EncryptedBackup::extract_file(const QString& relative_path, const QString& domain,
                                   const QString& output_path) {
    const QString display = relative_path;
    try {
        const auto row = find_row(relative_path, domain);
        if (!row) {
            fail(QStringLiteral("The backup has no file %1 in %2.").arg(relative_path, domain),
                 ErrorKind::NotFound);
        }
        const auto record = parse_mbfile(row->blob);
        if (!record || !record->size || *record->size < 0 || *record->size > (qint64{1} << 50)) {
            fail(QStringLiteral("The backup's record for %1 is damaged.").arg(display));
        }
        if (!is_file_id(row->file_id)) {
            fail(QStringLiteral("Invalid backup file identifier"));
        }
        const auto stored = find_stored_file(backup_path_, row->file_id);
        if (!stored) {
            fail(QStringLiteral("Data file not found for %1").arg(display), ErrorKind::NotFound);
        }
        const QString source = confine_stored_file(backup_path_, *stored);

        AtomicFile out(output_path, AtomicFile::Durability::Flushed);
        if (!record->encryption_key) {
            // Only an empty file may come without a key: anything else would be ciphertext (or an
            // unverifiable plaintext) handed over as the file.
            if (*record->size != 0 || QFileInfo(source).size() != 0) {
                fail(QStringLiteral("The backup holds no encryption key for %1.").arg(display));
            }
        } else {
            const crypto::SecretBytes key =
                unwrap_file_key(keys_, *record->encryption_key, record->protection_class, display);
            decrypt_stored_file(source, key, *record->size, display, out);
        }
        if (record->last_modified) {
            const QDateTime modified = QDateTime::fromSecsSinceEpoch(*record->last_modified);
            out.set_times(std::nullopt, modified);
        }
        out.commit();
    } catch (...) {
        discard_extracted_file(output_path);
        throw;
    }
}

} // namespace qb
