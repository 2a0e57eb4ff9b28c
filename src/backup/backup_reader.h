#pragma once

#include "backup/discovery.h"
#include "backup/file_lookup.h"
#include "common/sqlite.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTemporaryDir;

namespace qb {

class EncryptedBackup;
class LegacyBackup;

enum class MatchType { Exact, Suffix, None };
// "exact", "suffix", "none".
QString match_type_name(MatchType type);

struct FileCandidates {
    MatchType match_type = MatchType::None;
    std::vector<ManifestRow> rows;
};

// The normal form of a path taken from a backup or a database: "\" turned into "/", white space trimmed,
// empty and "." segments dropped. Absent (unsafe) when empty, starting with "/" or "~", or holding "..".
std::optional<QString> safe_relative_path(const QString& value);

// The lookup forms of a device path, in order: the part from the first "Library/" on, then the path
// without leading "~" and "/" characters; unsafe and repeated forms dropped.
QStringList candidate_paths(const QString& path);

// Read access to one backup folder, plain or encrypted: SQL on its Manifest.db, look-ups of device
// paths, and extraction of one stored file that never reaches outside the backup.
//
// A backup made by iOS 4 to 9 has a Manifest.mbdb instead: it is read into the same "Files" table, so
// that every query, look-up and extraction works on it unchanged.
//
// A plain backup's Manifest.db is opened read-only for each call and closed again; nothing in the backup
// folder is ever written (a manifest whose changes still sit in its log is copied once, and the copy is
// read instead). An encrypted backup is unlocked once, at construction; the password is not kept.
//
// Errors are qb::Error with kind NotFound (no such row, missing stored file), InvalidData (unsafe path,
// bad identifier, outside the backup, not a regular file, encrypted without password) or General.
class BackupReader {
public:
    // Throws "This backup is encrypted. Enter the backup password." for an encrypted backup without a
    // password, and the encrypted reader's own sentence for a wrong password or a damaged backup.
    // Unlocking an encrypted backup takes seconds; status hears "Unlocking the encrypted backup..." first.
    explicit BackupReader(QString backup_path, const std::optional<QString>& password = std::nullopt,
                          const std::function<void(const QString&)>& status = {});
    ~BackupReader();
    BackupReader(BackupReader&&) noexcept;
    BackupReader& operator=(BackupReader&&) noexcept;
    BackupReader(const BackupReader&) = delete;
    BackupReader& operator=(const BackupReader&) = delete;

    const QString& backup_path() const { return backup_path_; }
    bool encrypted() const { return encrypted_; }
    BackupFormat format() const { return format_; }

    // One SQL statement with positional parameters on Manifest.db; database errors pass unchanged.
    std::optional<QVariantList> manifest_query_one(const QString& sql, const QVariantList& params = {});
    std::vector<QVariantList> manifest_query_all(const QString& sql, const QVariantList& params = {});

    // The rows that may hold a device path: exact matches first, then suffix matches (SQLite's LIKE).
    FileCandidates find_file_candidates(const QString& relative_path,
                                        const std::optional<QString>& preferred_domain = std::nullopt,
                                        int limit = 20);
    FileLookup build_file_lookup();
    // The same question answered from a lookup (a null lookup acts as an empty one), comparing suffixes
    // literally and honouring the preferred domain in both phases.
    static FileCandidates
    find_file_candidates_cached(const QString& relative_path, const FileLookup* lookup,
                                const std::optional<QString>& preferred_domain = std::nullopt,
                                int limit = 20);
    std::optional<ManifestRow> find_file(const QString& relative_path,
                                         const std::optional<QString>& preferred_domain = std::nullopt);

    // Copies the file of an already chosen row to destination (parent folders created) and returns
    // destination. A plain copy keeps the stored file's times and permission bits; both kinds are
    // written beside the destination and moved into place when complete.
    QString extract_manifest_row(const std::optional<ManifestRow>& row, const QString& destination);
    // find_file's row extracted; a not-found error whose text is relative_path when there is none.
    QString extract_file(const QString& relative_path, const QString& destination,
                         const std::optional<QString>& preferred_domain = std::nullopt);

    // A plain backup's stored file for a file identifier, fully resolved, when it exists, is a regular
    // file and lies inside the backup; absent otherwise (and always for an encrypted backup).
    std::optional<QString> resolved_stored_file(const QString& file_id) const;

    // The stored file of a row, fully resolved, checked as extraction checks it: a file identifier, a
    // regular file inside the backup, and not empty where the manifest records content. Throws the
    // extraction's errors otherwise (not found for a missing or empty stored file).
    QString locate_payload(const ManifestRow& row);
    // Whether locate_payload finds it: a row whose stored bytes are not in the backup is unavailable,
    // however many manifest rows name it.
    bool payload_available(const ManifestRow& row) noexcept;

private:
    // Calls fn(statement) for each row until it returns false.
    template <typename Fn> void for_each_row(const QString& sql, const QVariantList& params, Fn&& fn);
    SqliteDb open_plain_manifest();
    // The older index, read on first use (at opening for an encrypted backup).
    LegacyBackup& legacy();
    FileLookup build_legacy_lookup();
    // What the manifest records as the size of a row's content, when it says.
    std::optional<qint64> recorded_size(const ManifestRow& row);

    QString backup_path_;
    bool encrypted_ = false;
    BackupFormat format_ = BackupFormat::ManifestDb;
    std::unique_ptr<EncryptedBackup> encrypted_backup_;
    std::unique_ptr<LegacyBackup> legacy_;
    // A plain manifest with changes still in its log is read from a private copy, made on first use.
    std::unique_ptr<QTemporaryDir> manifest_copy_;
};

// What validate_sms_database found.
struct SmsDatabaseValidation {
    qint64 message_count = 0;
    qint64 chat_count = 0;
    QString quick_check; // "ok"
};

// Proves an extracted Messages database usable: a non-empty regular file that passes "PRAGMA quick_check"
// and has the tables chat, handle and message (or, in the layout of iOS 5 and older, message and
// msg_group, whose rows are then the chats counted). Throws qb::Error (General) with one sentence
// otherwise.
SmsDatabaseValidation validate_sms_database(const QString& path);

} // namespace qb
