#include "backup/backup_reader.h"

#include "backup/discovery.h"
#include "backup/encrypted/encrypted_backup.h"
#include "backup/encrypted/mbfile.h"
#include "backup/legacy_backup.h"
#include "backup/stored_file.h"
#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <sqlite3.h>

namespace qb {
namespace {

bool has_content(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

// SQLite's own words ("file is not a database", "no such table: Files") say nothing about the backup;
// for a manifest that cannot be opened or is not what a backup holds, they go below a sentence as
// details. Other failures (a refused write, for one) pass unchanged.
[[noreturn]] void rethrow_manifest_error(const QString& backup_path, const SqliteError& error) {
    const QString folder = QDir::toNativeSeparators(backup_path);
    QString sentence;
    switch (error.code() & 0xFF) {
    case SQLITE_CANTOPEN:
        sentence =
            QStringLiteral("The backup manifest (Manifest.db) of the backup in %1 could not be opened, so "
                           "its files cannot be found. Check that the backup folder is complete and "
                           "readable, or choose another backup.")
                .arg(folder);
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR: // no such table or column: not the schema of a backup manifest
        sentence =
            QStringLiteral("The backup manifest (Manifest.db) of the backup in %1 is damaged or is not a "
                           "backup manifest, so its files cannot be found. Make a new backup of the "
                           "device, or choose another backup.")
                .arg(folder);
        break;
    default:
        throw error;
    }
    throw SqliteError(sentence + QStringLiteral("\n\n") + error.message(), error.code());
}

int domain_rank(const QString& domain) {
    if (domain == QLatin1String("MediaDomain")) {
        return 0;
    }
    if (domain == QLatin1String("HomeDomain")) {
        return 1;
    }
    return 2;
}

// ORDER BY for the domain rank, then the file identifier.
const QString RANK_ORDER = QStringLiteral(
    " ORDER BY CASE domain WHEN 'MediaDomain' THEN 0 WHEN 'HomeDomain' THEN 1 ELSE 2 END, fileID LIMIT ?");

bool add_row(std::vector<ManifestRow>& rows, ManifestRow row) {
    if (std::find(rows.begin(), rows.end(), row) != rows.end()) {
        return false;
    }
    rows.push_back(std::move(row));
    return true;
}

FileCandidates answer(MatchType type, std::vector<ManifestRow> rows, int limit) {
    if (rows.size() > static_cast<std::size_t>(limit)) {
        rows.resize(static_cast<std::size_t>(limit));
    }
    return FileCandidates{type, std::move(rows)};
}

// A lookup's rows for one path: of the preferred domain in stored order, or all by domain rank and fileID.
std::vector<ManifestRow> rows_for_path(const std::vector<ManifestRow>& stored,
                                       const std::optional<QString>& preferred_domain) {
    std::vector<ManifestRow> rows;
    if (preferred_domain) {
        for (const ManifestRow& row : stored) {
            if (row.domain == *preferred_domain) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    rows = stored;
    std::stable_sort(rows.begin(), rows.end(), [](const ManifestRow& a, const ManifestRow& b) {
        const int ra = domain_rank(a.domain);
        const int rb = domain_rank(b.domain);
        return ra != rb ? ra < rb : a.file_id < b.file_id;
    });
    return rows;
}

// Whether text is already its own safe form, checked without building anything: the common case for
// every row of a real manifest.
bool already_safe(const QString& text) {
    const qsizetype n = text.size();
    if (n == 0) {
        return false;
    }
    const QChar* s = text.constData();
    if (s[0] == u'/' || s[0] == u'~' || s[0].isSpace() || s[n - 1].isSpace() || s[n - 1] == u'/') {
        return false;
    }
    qsizetype segment_start = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && s[i] != u'/') {
            if (s[i] == u'\\') {
                return false;
            }
            continue;
        }
        const qsizetype len = i - segment_start;
        if (len == 0 || (len == 1 && s[segment_start] == u'.') ||
            (len == 2 && s[segment_start] == u'.' && s[segment_start + 1] == u'.')) {
            return false;
        }
        segment_start = i + 1;
    }
    return true;
}

QByteArrayView column_bytes(const SqliteStatement& stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), column));
    return text != nullptr ? QByteArrayView(text, sqlite3_column_bytes(stmt.handle(), column))
                           : QByteArrayView();
}

// already_safe for UTF-8 bytes: plain ASCII only (anything else takes the general route).
bool already_safe_ascii(QByteArrayView text) {
    const qsizetype n = text.size();
    if (n == 0) {
        return false;
    }
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (text[0] == '/' || text[0] == '~' || space(text[0]) || space(text[n - 1]) || text[n - 1] == '/') {
        return false;
    }
    qsizetype segment_start = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && text[i] != '/') {
            if (text[i] == '\\' || static_cast<unsigned char>(text[i]) >= 0x80) {
                return false;
            }
            continue;
        }
        const qsizetype len = i - segment_start;
        if (len == 0 || (len == 1 && text[segment_start] == '.') ||
            (len == 2 && text[segment_start] == '.' && text[segment_start + 1] == '.')) {
            return false;
        }
        segment_start = i + 1;
    }
    return true;
}

} // namespace

// Adds manifest rows to a lookup from their UTF-8 bytes. Paths that are plain ASCII and already in normal
// form (nearly all of them) go in as they are; the rest take the general route through QString. Domains
// repeat in runs, so the last one is remembered by its bytes.
class LookupFiller {
public:
    explicit LookupFiller(FileLookup& lookup) : lookup_(lookup) {}

    void add(QByteArrayView file_id, QByteArrayView domain, QByteArrayView stored) {
        QByteArray normalised;
        QByteArrayView path = stored;
        if (!already_safe_ascii(stored)) {
            const auto safe = safe_relative_path(QString::fromUtf8(stored));
            if (!safe) {
                return;
            }
            normalised = safe->toUtf8();
            path = normalised;
        }
        if (last_domain_index_ < 0 || domain != last_domain_) {
            last_domain_ = domain.toByteArray();
            last_domain_index_ = lookup_.intern_domain(domain);
        }
        lookup_.add_raw(path, file_id, last_domain_index_, stored);
    }

private:
    FileLookup& lookup_;
    QByteArray last_domain_;
    qint32 last_domain_index_ = -1;
};

QString match_type_name(MatchType type) {
    switch (type) {
    case MatchType::Exact:
        return QStringLiteral("exact");
    case MatchType::Suffix:
        return QStringLiteral("suffix");
    case MatchType::None:
        break;
    }
    return QStringLiteral("none");
}

std::optional<QString> safe_relative_path(const QString& value) {
    if (already_safe(value)) {
        return value;
    }
    QString text = value;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = text.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('~'))) {
        return std::nullopt;
    }
    QStringList kept;
    for (const QString& segment : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) {
            return std::nullopt;
        }
        if (segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    return kept.join(QLatin1Char('/'));
}

QStringList candidate_paths(const QString& path) {
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList forms;
    const qsizetype library = text.indexOf(QLatin1String("Library/"));
    if (library >= 0) {
        forms.append(text.mid(library));
    }
    qsizetype start = 0;
    while (start < text.size() && (text.at(start) == u'~' || text.at(start) == u'/')) {
        ++start;
    }
    forms.append(text.mid(start));

    QStringList candidates;
    for (const QString& form : forms) {
        const auto safe = safe_relative_path(form);
        if (safe && !candidates.contains(*safe)) {
            candidates.append(*safe);
        }
    }
    return candidates;
}

BackupReader::BackupReader(QString backup_path, const std::optional<QString>& password,
                           const std::function<void(const QString&)>& status)
    : backup_path_(std::move(backup_path)) {
    // A Manifest.plist that is there but cannot be read says nothing about encryption; taking the backup
    // for a plain one would only fail later with a stranger message.
    const auto flag = read_backup_encryption(backup_path_);
    if (!flag && backup_own_file(backup_path_, QStringLiteral("Manifest.plist"))) {
        throw Error(QStringLiteral("The Manifest.plist of the backup in %1 is damaged, so it cannot be told "
                                   "whether the backup is encrypted. Make a new backup of the device, or "
                                   "choose another backup.")
                        .arg(QDir::toNativeSeparators(backup_path_)),
                    ErrorKind::InvalidData);
    }
    encrypted_ = flag.value_or(false);
    format_ = detect_backup_format(backup_path_).value_or(BackupFormat::ManifestDb);
    if (!encrypted_) {
        return; // a plain backup is not touched until it is queried
    }
    if (!password || password->isEmpty()) {
        throw Error(QStringLiteral("This backup is encrypted. Enter the backup password."),
                    ErrorKind::InvalidData);
    }
    if (status) {
        status(QStringLiteral("Unlocking the encrypted backup..."));
    }
    // The password serves only to unlock the keys here; the reader keeps no copy of it.
    if (format_ == BackupFormat::Mbdb) {
        // The older index is not encrypted; it is read whole here, so nothing is left to prove.
        legacy_ = LegacyBackup::open(backup_path_, *password);
        return;
    }
    encrypted_backup_ = EncryptedBackup::open(backup_path_, *password);
    manifest_query_one(QStringLiteral("SELECT COUNT(*) FROM Files"));
}

BackupReader::~BackupReader() = default;
BackupReader::BackupReader(BackupReader&&) noexcept = default;
BackupReader& BackupReader::operator=(BackupReader&&) noexcept = default;

SqliteDb BackupReader::open_plain_manifest() {
    if (manifest_copy_) {
        return SqliteDb::open(manifest_copy_->filePath(QStringLiteral("Manifest.db")),
                              SqliteDb::Mode::ReadWrite);
    }
    // Like the stored files, the manifest and its companions are only read inside the backup folder.
    const QString path = backup_own_file(backup_path_, QStringLiteral("Manifest.db"))
                             .value_or(backup_path_ + QStringLiteral("/Manifest.db"));
    for (const char* companion : {"Manifest.db-wal", "Manifest.db-journal"}) {
        backup_own_file(backup_path_, QLatin1String(companion));
    }
    const QString wal = path + QStringLiteral("-wal");
    const QString journal = path + QStringLiteral("-journal");
    if (!has_content(wal) && !has_content(journal)) {
        // The usual case. Opened immutable, SQLite leaves no "-wal"/"-shm" files in the backup folder,
        // which even a read-only connection to a write-ahead-log database would otherwise create.
        return SqliteDb::open(path, SqliteDb::Mode::Immutable);
    }
    // Changes still sit in a log beside the database. Reading them needs a writable connection, which the
    // user's backup must never get: work on a private copy instead, made once for the reader's lifetime
    // (one attachment lookup alone runs several queries).
    auto copy = std::make_unique<QTemporaryDir>();
    if (!copy->isValid()) {
        throw Error(QStringLiteral("Could not create a temporary folder to read the backup manifest."));
    }
    const QString target = copy->filePath(QStringLiteral("Manifest.db"));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        if (!QFileInfo::exists(path + suffix)) {
            continue;
        }
        // The copy must be writable for SQLite to fold the log in, whatever the backup's own permissions.
        if (!QFile::copy(path + suffix, target + suffix) ||
            !QFile::setPermissions(target + suffix, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            throw Error(QStringLiteral("Could not copy the backup manifest to a temporary folder."));
        }
    }
    SqliteDb db = SqliteDb::open(target, SqliteDb::Mode::ReadWrite);
    manifest_copy_ = std::move(copy);
    return db;
}

template <typename Fn>
void BackupReader::for_each_row(const QString& sql, const QVariantList& params, Fn&& fn) {
    // A plain backup's manifest is opened for this one call and closed again.
    try {
        SqliteDb plain;
        SqliteDb& db = encrypted_backup_               ? encrypted_backup_->manifest()
                       : format_ == BackupFormat::Mbdb ? legacy().manifest()
                                                       : (plain = open_plain_manifest());
        SqliteStatement stmt = db.prepare(sql);
        stmt.bind_all(params);
        while (stmt.step()) {
            if (!fn(stmt)) {
                return;
            }
        }
    } catch (const SqliteError& error) {
        rethrow_manifest_error(backup_path_, error);
    }
}

std::optional<QVariantList> BackupReader::manifest_query_one(const QString& sql, const QVariantList& params) {
    std::optional<QVariantList> first;
    for_each_row(sql, params, [&first](const SqliteStatement& stmt) {
        first = stmt.row();
        return false;
    });
    return first;
}

std::vector<QVariantList> BackupReader::manifest_query_all(const QString& sql, const QVariantList& params) {
    std::vector<QVariantList> rows;
    for_each_row(sql, params, [&rows](const SqliteStatement& stmt) {
        rows.push_back(stmt.row());
        return true;
    });
    return rows;
}

FileCandidates BackupReader::find_file_candidates(const QString& relative_path,
                                                  const std::optional<QString>& preferred_domain, int limit) {
    const QStringList candidates = candidate_paths(relative_path);
    if (candidates.isEmpty() || limit <= 0) {
        return {};
    }
    std::vector<ManifestRow> rows;
    auto collect = [&rows](const SqliteStatement& stmt) {
        ManifestRow row{stmt.text(0), stmt.text(1), stmt.text(2)};
        if (safe_relative_path(row.relative_path)) {
            add_row(rows, std::move(row));
        }
        return true;
    };

    const QString select = QStringLiteral("SELECT fileID, domain, relativePath FROM Files WHERE ");
    for (const QString& candidate : candidates) {
        if (preferred_domain) {
            for_each_row(
                select +
                    QStringLiteral("relativePath = ? AND flags = 1 AND domain = ? ORDER BY fileID LIMIT ?"),
                {candidate, *preferred_domain, limit}, collect);
        } else {
            for_each_row(select + QStringLiteral("relativePath = ? AND flags = 1") + RANK_ORDER,
                         {candidate, limit}, collect);
        }
    }
    if (!rows.empty()) {
        return answer(MatchType::Exact, std::move(rows), limit);
    }
    // The preferred domain is deliberately not applied here, and LIKE (without ESCAPE) ignores ASCII case
    // and treats "_" and "%" in the candidate as wildcards.
    for (const QString& candidate : candidates) {
        for_each_row(select + QStringLiteral("relativePath LIKE ? AND flags = 1") + RANK_ORDER,
                     {QStringLiteral("%") + candidate, limit}, collect);
    }
    if (!rows.empty()) {
        return answer(MatchType::Suffix, std::move(rows), limit);
    }
    return {};
}

FileLookup BackupReader::build_file_lookup() {
    if (format_ == BackupFormat::Mbdb) {
        return build_legacy_lookup();
    }
    FileLookup lookup;
    // Sizing the index once spares rehashing everything again and again. The size comes from the row
    // count, never from the largest rowid: one row numbered 2^31 would otherwise set aside gigabytes.
    // Counting every row, not only the usable ones, lets SQLite count the smallest index.
    const auto count = manifest_query_one(QStringLiteral("SELECT COUNT(*) FROM Files"));
    lookup.reserve(count && !count->isEmpty() ? count->at(0).toLongLong() : 0);

    // Rows are taken as UTF-8 straight from SQLite.
    LookupFiller filler(lookup);
    for_each_row(QStringLiteral("SELECT fileID, domain, relativePath FROM Files WHERE flags = 1"), {},
                 [&](const SqliteStatement& stmt) {
                     filler.add(column_bytes(stmt, 0), column_bytes(stmt, 1), column_bytes(stmt, 2));
                     return true;
                 });
    return lookup;
}

FileLookup BackupReader::build_legacy_lookup() {
    const MbdbIndex& index = legacy().index();
    FileLookup lookup;
    lookup.reserve(static_cast<qsizetype>(index.records().size()));
    LookupFiller filler(lookup);
    for (const MbdbRecord& record : index.records()) {
        if (MbdbIndex::flags(record) == 1) {
            const std::array<char, 40> file_id = MbdbIndex::file_id_digits(record);
            filler.add(QByteArrayView(file_id.data(), 40), index.bytes(record.domain),
                       index.bytes(record.path));
        }
    }
    return lookup;
}

FileCandidates BackupReader::find_file_candidates_cached(const QString& relative_path,
                                                         const FileLookup* lookup,
                                                         const std::optional<QString>& preferred_domain,
                                                         int limit) {
    const QStringList candidates = candidate_paths(relative_path);
    if (candidates.isEmpty() || limit <= 0 || lookup == nullptr) {
        return {};
    }
    std::vector<ManifestRow> rows;
    QList<QByteArray> candidate_bytes;
    for (const QString& candidate : candidates) {
        candidate_bytes.append(candidate.toUtf8());
        const qsizetype found = lookup->find(candidate_bytes.back());
        if (found < 0) {
            continue;
        }
        for (ManifestRow& row : rows_for_path(lookup->rows_of(found), preferred_domain)) {
            add_row(rows, std::move(row));
        }
    }
    if (!rows.empty()) {
        return answer(MatchType::Exact, std::move(rows), limit);
    }
    // Stored paths are valid UTF-8 and a candidate never starts inside a character, so comparing the
    // bytes is comparing the text, case and all.
    for (const QByteArray& candidate : candidate_bytes) {
        bool full = false;
        lookup->for_each_path_ending_with(candidate, [&](qsizetype index) {
            for (ManifestRow& row : rows_for_path(lookup->rows_of(index), preferred_domain)) {
                add_row(rows, std::move(row));
                if (rows.size() >= static_cast<std::size_t>(limit)) {
                    full = true;
                    return false;
                }
            }
            return true;
        });
        if (full) {
            return answer(MatchType::Suffix, std::move(rows), limit);
        }
    }
    if (!rows.empty()) {
        return answer(MatchType::Suffix, std::move(rows), limit);
    }
    return {};
}

std::optional<ManifestRow> BackupReader::find_file(const QString& relative_path,
                                                   const std::optional<QString>& preferred_domain) {
    FileCandidates candidates = find_file_candidates(relative_path, preferred_domain);
    if (candidates.rows.empty()) {
        return std::nullopt;
    }
    return std::move(candidates.rows.front());
}

QString BackupReader::extract_manifest_row(const std::optional<ManifestRow>& row,
                                           const QString& destination) {
    if (!row) {
        throw Error(QStringLiteral("Invalid backup manifest row"), ErrorKind::NotFound);
    }
    const auto safe = safe_relative_path(row->relative_path);
    if (!safe) {
        throw Error(QStringLiteral("Unsafe attachment path in backup manifest"), ErrorKind::InvalidData);
    }
    make_parent_folders(destination);

    if (encrypted_backup_) {
        encrypted_backup_->extract_file(*safe, row->domain, destination);
        return destination;
    }
    if (legacy_ && legacy_->encrypted()) {
        legacy_->extract_file(*safe, row->domain, destination);
        return destination;
    }

    const QString source_path = locate_payload(*row);

    QFile source(source_path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read %1: %2")
                        .arg(QDir::toNativeSeparators(source_path), source.errorString()));
    }
    AtomicFile out(destination, AtomicFile::Durability::Flushed);
    out.copy_from(source);
    out.set_permissions(source.permissions());
    out.set_times(source.fileTime(QFileDevice::FileAccessTime),
                  source.fileTime(QFileDevice::FileModificationTime));
    out.commit();
    return destination;
}

QString BackupReader::extract_file(const QString& relative_path, const QString& destination,
                                   const std::optional<QString>& preferred_domain) {
    make_parent_folders(destination);
    auto row = find_file(relative_path, preferred_domain);
    if (!row) {
        throw Error(relative_path, ErrorKind::NotFound);
    }
    return extract_manifest_row(row, destination);
}

std::optional<QString> BackupReader::resolved_stored_file(const QString& file_id) const {
    if (encrypted_ || !is_file_id(file_id)) {
        return std::nullopt;
    }
    const auto stored = find_stored_file(backup_path_, file_id);
    if (!stored) {
        return std::nullopt;
    }
    try {
        return confine_stored_file(backup_path_, *stored);
    } catch (const Error&) {
        return std::nullopt;
    }
}

QString BackupReader::locate_payload(const ManifestRow& row) {
    const QString shown = safe_relative_path(row.relative_path).value_or(row.relative_path);
    // Checked before the identifier comes near a path.
    if (!is_file_id(row.file_id)) {
        throw Error(QStringLiteral("Invalid backup file identifier"), ErrorKind::InvalidData);
    }
    const auto stored = find_stored_file(backup_path_, row.file_id);
    if (!stored) {
        throw Error(QStringLiteral("Data file not found for %1").arg(shown), ErrorKind::NotFound);
    }
    const QString resolved = confine_stored_file(backup_path_, *stored);
    if (QFileInfo(resolved).size() == 0) {
        // Empty files are real (and stored empty, encrypted or not); an empty stored file for content the
        // manifest records is a payload that never made it into the backup.
        const std::optional<qint64> size = recorded_size(row);
        if (size && *size > 0) {
            throw Error(QStringLiteral("Data file for %1 is empty, though the backup records %2 bytes")
                            .arg(shown, QString::number(*size)),
                        ErrorKind::NotFound);
        }
    }
    return resolved;
}

std::optional<qint64> BackupReader::recorded_size(const ManifestRow& row) {
    if (format_ == BackupFormat::Mbdb) {
        const MbdbRecord* record = legacy().find_record(row.relative_path, row.domain);
        return record != nullptr ? std::optional<qint64>(static_cast<qint64>(record->size)) : std::nullopt;
    }
    const auto record = manifest_query_one(QStringLiteral("SELECT file FROM Files WHERE fileID = ? AND "
                                                          "domain = ? AND relativePath = ? LIMIT 1"),
                                           {row.file_id, row.domain, row.relative_path});
    const auto file = record && !record->isEmpty() ? parse_mbfile(record->at(0).toByteArray()) : std::nullopt;
    return file ? file->size : std::nullopt;
}

LegacyBackup& BackupReader::legacy() {
    if (!legacy_) {
        legacy_ = LegacyBackup::open(backup_path_);
    }
    return *legacy_;
}

bool BackupReader::payload_available(const ManifestRow& row) noexcept {
    try {
        locate_payload(row);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

SmsDatabaseValidation validate_sms_database(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) {
        throw Error(QStringLiteral("The Messages database is missing or empty."));
    }
    try {
        SqliteDb db = SqliteDb::open(path, SqliteDb::Mode::ReadOnly);
        const auto check = db.query_one(QStringLiteral("PRAGMA quick_check"));
        const QString value =
            check && !check->isEmpty() ? check->at(0).toString() : QStringLiteral("no result");
        if (!check || value.toLower() != QLatin1String("ok")) {
            throw Error(QStringLiteral("SQLite quick_check failed: %1").arg(value));
        }
        QSet<QString> tables;
        for (const QVariantList& row :
             db.query_all(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
            tables.insert(row.value(0).toString().toLower());
        }
        // iOS 5 and older keep no chat or handle table: their conversations are message groups.
        const bool older_layout = !tables.contains(QStringLiteral("chat")) &&
                                  tables.contains(QStringLiteral("message")) &&
                                  tables.contains(QStringLiteral("msg_group"));
        const QString chats = older_layout ? QStringLiteral("msg_group") : QStringLiteral("chat");
        QStringList missing;
        for (const QString& name :
             {QStringLiteral("chat"), QStringLiteral("handle"), QStringLiteral("message")}) {
            if (!older_layout && !tables.contains(name)) {
                missing.append(name);
            }
        }
        if (!missing.isEmpty()) {
            throw Error(QStringLiteral("Messages database is missing required table(s): %1")
                            .arg(missing.join(QStringLiteral(", "))));
        }
        SmsDatabaseValidation result;
        result.message_count =
            db.query_one(QStringLiteral("SELECT COUNT(*) FROM message"))->value(0).toLongLong();
        result.chat_count =
            db.query_one(QStringLiteral("SELECT COUNT(*) FROM %1").arg(chats))->value(0).toLongLong();
        result.quick_check = QStringLiteral("ok");
        return result;
    } catch (const SqliteError& error) {
        throw Error(
            QStringLiteral("The Messages database could not be read as SQLite: %1").arg(error.message()));
    }
}

} // namespace qb
