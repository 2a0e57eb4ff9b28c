/*
 * Reads an older backup whose file list is Manifest.mbdb. open parses the index under a size limit
 * and, when given a password, unlocks the keybag from the encrypted-backup property list. It then
 * keeps the path, the index and the class keys together. Look-ups go through an in-memory SQLite
 * Files table, built from the index on first use, whose record column is the position of the
 * matching record in the index. extract_file finds the record, locates and confines its stored
 * file, unwraps the file key and decrypts into an atomic output file, which is removed on any
 * failure. reduced_legacy_index re-reads the index and keeps the records with the requested file
 * IDs.
 */
#include "backup/legacy_backup.h"

#include "backup/backup_reader.h"
#include "backup/encrypted/encrypted_backup.h"
#include "backup/encrypted/file_decryption.h"
#include "backup/stored_file.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace qb {
namespace {

const QString INDEX_NAME = QStringLiteral("Manifest.mbdb");

// The parser's own message is appended as a second paragraph below the general explanation that
// names the folder.
[[noreturn]] void index_damaged(const QString& backup_path, const QString& detail) {
    throw Error(QStringLiteral("The backup index (Manifest.mbdb) of the backup in %1 is damaged or is not a "
                               "backup index, so its files cannot be found. Make a new backup of the "
                               "device, or choose another backup.\n\n%2")
                    .arg(QDir::toNativeSeparators(backup_path), detail),
                ErrorKind::InvalidData);
}

// Checks run in this order: the file exists inside the folder, it opens, its reported size is
// within MBDB_MAX_BYTES, the read succeeds, and the bytes parse.
MbdbIndex read_index(const QString& backup_path) {
    // Confined to the backup folder like every other file read from it.
    const auto path = backup_own_file(backup_path, INDEX_NAME);
    if (!path || !QFileInfo(*path).isFile()) {
        throw Error(QStringLiteral("The backup folder has no Manifest.mbdb."), ErrorKind::NotFound);
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(*path), file.errorString()));
    }
    if (file.size() > MBDB_MAX_BYTES) {
        throw Error(QStringLiteral("The backup's Manifest.mbdb is too large to open."));
    }
    // Read no more than the limit allows even when the file grows meanwhile.
    QByteArray data = file.read(MBDB_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        throw Error(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(*path), file.errorString()));
    }
    try {
        return MbdbIndex::parse(std::move(data));
    } catch (const Error& error) {
        index_damaged(backup_path, error.message());
    }
}

void bind_bytes(sqlite3_stmt* stmt, int column, QByteArrayView bytes) {
    // Bound as text exactly as stored: the index's own bytes outlive the statement's use of them.
    sqlite3_bind_text(stmt, column, bytes.data() != nullptr ? bytes.data() : "",
                      static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// All inserts run in one transaction and the indexes are created only afterwards, which keeps a
// large index fast to load. The file column stays NULL. query_only makes the finished table
// read-only.
SqliteDb build_files_table(const MbdbIndex& index) {
    SqliteDb db = SqliteDb::open(QStringLiteral(":memory:"), SqliteDb::Mode::ReadWriteCreate);
    // The columns of a Manifest.db's Files table, and the record each row came from.
    db.exec(QStringLiteral("CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, "
                           "file BLOB, record INTEGER)"));
    db.exec(QStringLiteral("BEGIN"));
    SqliteStatement insert = db.prepare(QStringLiteral(
        "INSERT INTO Files (fileID, domain, relativePath, flags, record) VALUES (?, ?, ?, ?, ?)"));
    sqlite3_stmt* stmt = insert.handle();
    const std::vector<MbdbRecord>& records = index.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Cancellation is checked once every 4096 records, starting with the first.
        if (i % 4096 == 0) {
            check_cancelled();
        }
        const MbdbRecord& record = records[i];
        const std::array<char, 40> file_id = MbdbIndex::file_id_digits(record);
        // The digits live in a local array that is refilled on every pass, so SQLITE_TRANSIENT
        // makes SQLite copy them.
        sqlite3_bind_text(stmt, 1, file_id.data(), static_cast<int>(file_id.size()), SQLITE_TRANSIENT);
        bind_bytes(stmt, 2, index.bytes(record.domain));
        bind_bytes(stmt, 3, index.bytes(record.path));
        sqlite3_bind_int(stmt, 4, MbdbIndex::flags(record));
        sqlite3_bind_int64(stmt, 5, static_cast<sqlite3_int64>(i));
        // Resetting after each step lets the one prepared statement serve every record. The next
        // pass overwrites every bound column.
        insert.step();
        insert.reset();
    }
    db.exec(QStringLiteral("COMMIT"));
    db.exec(QStringLiteral("CREATE INDEX FilesRelativePathIdx ON Files(relativePath);"
                           "CREATE INDEX FilesDomainIdx ON Files(domain);"
                           "PRAGMA query_only = ON"));
    return db;
}

} // namespace

LegacyBackup::LegacyBackup(QString backup_path, MbdbIndex index, std::optional<ClassKeys> keys)
    : backup_path_(std::move(backup_path)), index_(std::move(index)), keys_(std::move(keys)) {}

LegacyBackup::~LegacyBackup() = default; // ClassKeys wipe themselves

std::unique_ptr<LegacyBackup> LegacyBackup::open(const QString& backup_path,
                                                 const std::optional<QString>& password) {
    std::optional<ClassKeys> keys;
    std::optional<Keybag> keybag;
    if (password) {
        // Everything cheap is read and checked before the deliberately slow key derivation.
        keybag = read_encrypted_backup_plist(backup_path).keybag;
    }
    MbdbIndex index = read_index(backup_path);
    if (keybag) {
        // A wrong password makes unlock_keybag throw here, so no LegacyBackup is built.
        keys = unlock_keybag(*keybag, *password);
    }
    return std::unique_ptr<LegacyBackup>(new LegacyBackup(backup_path, std::move(index), std::move(keys)));
}

// The table is built on the first call and then reused for the object's lifetime.
SqliteDb& LegacyBackup::manifest() {
    if (!manifest_) {
        manifest_ = build_files_table(index_);
    }
    return *manifest_;
}

const MbdbRecord* LegacyBackup::find_record(const QString& relative_path, const QString& domain) {
    // An index from the table that falls outside the records gives nullptr, the same result as no
    // match.
    const auto record_at = [this](qint64 i) -> const MbdbRecord* {
        return i >= 0 && static_cast<std::size_t>(i) < index_.records().size()
                   ? &index_.records()[static_cast<std::size_t>(i)]
                   : nullptr;
    };
    {
        // Only rows whose flags value is 1 qualify. When several rows match, ordering by fileID
        // picks the same record each time.
        auto stmt =
            manifest().prepare(QStringLiteral("SELECT record FROM Files WHERE domain = ? AND "
                                              "relativePath = ? AND flags = 1 ORDER BY fileID LIMIT 1"));
        stmt.bind(1, domain).bind(2, relative_path);
        if (stmt.step()) {
            return record_at(stmt.int64(0));
        }
    }
    // Callers pass the normalised path; a record may spell the same path otherwise ("Library//SMS/x").
    auto stmt = manifest().prepare(QStringLiteral(
        "SELECT record, relativePath FROM Files WHERE domain = ? AND flags = 1 ORDER BY fileID"));
    stmt.bind(1, domain);
    while (stmt.step()) {
        if (safe_relative_path(stmt.text(1)) == relative_path) {
            return record_at(stmt.int64(0));
        }
    }
    return nullptr;
}

void LegacyBackup::extract_file(const QString& relative_path, const QString& domain,
                                const QString& output_path) {
    // keys_ is set only when open was given a password.
    if (!keys_) {
        throw Error(QStringLiteral("This backup is not encrypted."));
    }
    try {
        const MbdbRecord* record = find_record(relative_path, domain);
        if (record == nullptr) {
            throw Error(QStringLiteral("The backup has no file %1 in %2.").arg(relative_path, domain),
                        ErrorKind::NotFound);
        }
        const auto stored = find_stored_file(backup_path_, MbdbIndex::file_id(*record));
        if (!stored) {
            throw Error(QStringLiteral("Data file not found for %1").arg(relative_path), ErrorKind::NotFound);
        }
        const QString source = confine_stored_file(backup_path_, *stored);
        AtomicFile out(output_path, AtomicFile::Durability::Flushed);
        if (!record->encryption_key.present()) {
            // Only an empty file may come without a key: anything else would be ciphertext handed over
            // as the file.
            if (QFileInfo(source).size() != 0) {
                throw Error(QStringLiteral("The backup holds no encryption key for %1.").arg(relative_path),
                            ErrorKind::InvalidData);
            }
        } else {
            // The stored key bytes go to unwrap_file_key together with the record's protection
            // class. A class missing from keys_ surfaces from there as an error for this file
            // alone.
            const crypto::SecretBytes key =
                unwrap_file_key(*keys_, index_.bytes(record->encryption_key).toByteArray(),
                                record->protection_class, relative_path);
            decrypt_stored_file(source, key, std::nullopt, relative_path, out);
        }
        // The output's modification time comes from the record's Unix seconds. The first time
        // argument is passed as nullopt.
        out.set_times(std::nullopt, QDateTime::fromSecsSinceEpoch(record->last_modified));
        out.commit();
    } catch (...) {
        discard_extracted_file(output_path);
        throw;
    }
}

QByteArray reduced_legacy_index(const QString& backup_path, const QSet<QString>& file_ids) {
    // The requested IDs are lower-cased before they are compared with each record's
    // MbdbIndex::file_id.
    QSet<QString> wanted;
    for (const QString& id : file_ids) {
        wanted.insert(id.toLower());
    }
    // The index is read again from the folder, with the same confinement, size and damage checks
    // as open.
    const MbdbIndex index = read_index(backup_path);
    return mbdb_subset(
        index, [&wanted](const MbdbRecord& record) { return wanted.contains(MbdbIndex::file_id(record)); });
}

} // namespace qb
