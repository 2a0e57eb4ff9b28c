#pragma once

#include "backup/encrypted/keybag.h"
#include "backup/mbdb.h"
#include "common/sqlite.h"

#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace qb {

// A backup made by iOS 4 to 9: its Manifest.mbdb parsed once, and for an encrypted one the class keys
// of its keybag. The index is offered as the same "Files" table a Manifest.db has (fileID, domain,
// relativePath, flags, and file, which is always NULL here), built in memory on first use, so every SQL
// question asked of a backup reads it unchanged. One task at a time may use an object.
class LegacyBackup {
public:
    // Reads and parses Manifest.mbdb; with a password, also unlocks the keybag of Manifest.plist (a single
    // PBKDF2-HMAC-SHA1 stage: these keybags have no DPSL/DPIC). Throws qb::Error with one sentence: a
    // missing or damaged index (invalid data, the parser's account below the sentence), a wrong password.
    static std::unique_ptr<LegacyBackup> open(const QString& backup_path,
                                              const std::optional<QString>& password = std::nullopt);
    ~LegacyBackup();
    LegacyBackup(const LegacyBackup&) = delete;
    LegacyBackup& operator=(const LegacyBackup&) = delete;

    const MbdbIndex& index() const { return index_; }
    bool encrypted() const { return keys_.has_value(); }

    // The index as a read-only "Files" table.
    SqliteDb& manifest();

    // The record of the regular file with this domain and (normalised) relative path, or null.
    const MbdbRecord* find_record(const QString& relative_path, const QString& domain);

    // Writes the decrypted content of the regular file with this domain and relative path to
    // output_path, trusting the padding rather than the recorded size (which the phone often wrote too
    // small). The bytes are moved into place only when complete; on failure nothing is left at
    // output_path. Encrypted backups only; throws qb::Error.
    void extract_file(const QString& relative_path, const QString& domain, const QString& output_path);

private:
    LegacyBackup(QString backup_path, MbdbIndex index, std::optional<ClassKeys> keys);

    QString backup_path_;
    MbdbIndex index_;
    std::optional<ClassKeys> keys_;
    std::optional<SqliteDb> manifest_;
};

// The backup's Manifest.mbdb reduced to the records whose stored files have these identifiers (40 hex
// digits, either case), each record's bytes unchanged and in the index's order: the index of a copy that
// keeps only those files. Throws as LegacyBackup::open does for a missing or damaged index.
QByteArray reduced_legacy_index(const QString& backup_path, const QSet<QString>& file_ids);

} // namespace qb
