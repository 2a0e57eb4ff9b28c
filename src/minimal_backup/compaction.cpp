#include "minimal_backup/compaction.h"

#include "backup/backup_reader.h"
#include "backup/legacy_backup.h"
#include "backup/stored_file.h"
#include "common/app_version.h"
#include "common/cancel.h"
#include "common/fs.h"
#include "common/text.h"
#include "minimal_backup/minimal_marker.h"
#include "minimal_backup/payload_files.h"
#include "minimal_backup/storage.h"
#include "platform/free_space.h"
#include "workspace/owner_record.h"
#include "workspace/workspace.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace qb {

const QStringList EXACT_KEEP_PATHS = {
    QStringLiteral("Library/SMS/sms.db"),
    QStringLiteral("Library/SMS/sms.db-shm"),
    QStringLiteral("Library/SMS/sms.db-wal"),
    QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
    QStringLiteral("Library/AddressBook/AddressBook.sqlitedb-shm"),
    QStringLiteral("Library/AddressBook/AddressBook.sqlitedb-wal"),
    QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb"),
    QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb-shm"),
    QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb-wal"),
};

const QStringList ROOT_METADATA = {
    QStringLiteral("Manifest.db"),    QStringLiteral("Manifest.db-wal"), QStringLiteral("Manifest.db-shm"),
    QStringLiteral("Manifest.plist"), QStringLiteral("Info.plist"),      QStringLiteral("Status.plist"),
};

BackupPasswordRequired::BackupPasswordRequired()
    : Error(
          QStringLiteral("This iPhone backup is encrypted. Enter its local-backup password so Quillbrook can "
                         "identify the Messages files to retain.")) {}

namespace {

using Status = std::function<void(const QString&)>;

const QString SMS_DB = QStringLiteral("Library/SMS/sms.db");
const QString MINIMAL_SUFFIX = QStringLiteral("-QBK-Minimal");
const QString WORK_SUFFIX = QStringLiteral(".building");
const QString VERIFY_FOLDER = QStringLiteral(".qbk-verify");
const QString KEPT_UNCHANGED = QStringLiteral(" The full backup was kept unchanged.");
const QString LEGACY_INDEX = QStringLiteral("Manifest.mbdb");

void report(const Status& status, const QString& text) {
    if (status) {
        status(text);
    }
}

qint64 unix_usecs_now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct Query {
    QString sql;
    QVariantList params;
};

// The selection query. The exact paths are bound in sorted order, then the attachment pattern.
Query selection_query() {
    QStringList exact = EXACT_KEEP_PATHS;
    std::sort(exact.begin(), exact.end());
    Query query;
    QStringList marks;
    for (const QString& path : exact) {
        query.params.append(path);
        marks.append(QStringLiteral("?"));
    }
    query.params.append(ATTACHMENT_PREFIX + QLatin1Char('%'));
    query.sql = QStringLiteral("SELECT fileID, domain, relativePath FROM Files WHERE flags = 1 AND "
                               "(relativePath IN (%1) OR relativePath LIKE ?)")
                    .arg(marks.join(QStringLiteral(", ")));
    return query;
}

// The selection, run on whichever manifest the reader holds.
std::vector<KeptRow> select_rows(BackupReader& reader) {
    const Query query = selection_query();
    std::vector<KeptRow> rows;
    for (QVariantList& row : reader.manifest_query_all(query.sql, query.params)) {
        KeptRow kept{row.value(0).toString(), row.value(1).toString(), row.value(2).toString()};
        if (!kept.file_id.isEmpty()) {
            rows.push_back(std::move(kept));
        }
    }
    return rows;
}

// Whether the selection holds a Messages database row (with a file identifier), asked without listing
// every attachment again.
bool selects_messages_database(BackupReader& reader) {
    Query query = selection_query();
    query.params.append(SMS_DB);
    return reader
        .manifest_query_one(
            QStringLiteral("SELECT 1 FROM (%1) WHERE relativePath = ? AND length(fileID) > 0 LIMIT 1")
                .arg(query.sql),
            query.params)
        .has_value();
}

BackupReader open_reader(const QString& folder, const QString& password) {
    if (detect_backup_encryption(folder) && password.isEmpty()) {
        throw BackupPasswordRequired();
    }
    return BackupReader(folder, password.isEmpty() ? std::nullopt : std::optional<QString>(password));
}

// A repeated file identifier keeps the position where it was first met and the values it was last met with.
std::vector<KeptRow> unique_by_file_id(std::vector<KeptRow> rows) {
    QHash<QString, std::size_t> position;
    std::vector<KeptRow> unique;
    unique.reserve(rows.size());
    for (KeptRow& row : rows) {
        const auto found = position.constFind(row.file_id);
        if (found != position.constEnd()) {
            unique[*found] = std::move(row);
            continue;
        }
        position.insert(row.file_id, unique.size());
        unique.push_back(std::move(row));
    }
    return unique;
}

// Whether a hidden work folder of a compaction may go: its owner (a run that was killed or crashed) no
// longer runs on this computer. A folder without an owner record was left by an earlier version of this
// program, or was claimed a moment ago and is being recorded: it goes only once it is a day old.
bool abandoned(const QString& folder) {
    constexpr qint64 UNRECORDED_AGE_SECONDS = 24 * 3600;
    switch (folder_owner(folder)) {
    case FolderOwner::Gone:
        return true;
    case FolderOwner::Unrecorded: {
        const QDateTime modified = QFileInfo(folder).lastModified();
        return modified.isValid() && modified.secsTo(QDateTime::currentDateTime()) >= UNRECORDED_AGE_SECONDS;
    }
    case FolderOwner::Running:
    case FolderOwner::Elsewhere:
        break;
    }
    return false;
}

// Work folders that killed or crashed compactions of any backup in this folder left behind (tens of
// gigabytes each, and marked so that the backup list never shows them). Another run's live work stays.
void remove_abandoned_work_folders(const QString& parent) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+%1(-\\d{6})?%2$")
            .arg(QRegularExpression::escape(MINIMAL_SUFFIX), QRegularExpression::escape(WORK_SUFFIX)));
    const QFileInfoList entries =
        QDir(parent).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (pattern.match(entry.fileName()).hasMatch() && abandoned(entry.absoluteFilePath())) {
            remove_tree(entry.absoluteFilePath());
        }
    }
}

// The hidden folder a compaction builds in, removed unless the compaction got as far as moving it to its
// final name.
class WorkFolder {
public:
    WorkFolder() = default;
    ~WorkFolder() {
        if (!path_.isEmpty()) {
            remove_tree(path_);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    void adopt(QString path) { path_ = std::move(path); }
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    void release() { path_.clear(); }

private:
    QString path_;
};

// Claims the work folder ".{final}.building" for the first free final name, the source's name with
// "-QBK-Minimal", then with the time as well: created exclusively, so that two compactions of one backup
// never build in one folder, then recorded as this process's and marked unfinished (the backup list
// never offers it, not even when a crash leaves it behind). Returns the final path.
QString claim_work_folder(const QString& parent, const QString& source_name, WorkFolder& work) {
    const QString plain = source_name + MINIMAL_SUFFIX;
    const QStringList names = {plain, plain + QLatin1Char('-') +
                                          QTime::currentTime().toString(QStringLiteral("HHmmss"))};
    for (const QString& name : names) {
        const QString final_path = parent + QLatin1Char('/') + name;
        if (QFileInfo::exists(final_path) || QFileInfo(final_path).isSymLink()) {
            continue;
        }
        const QString folder = parent + QStringLiteral("/.") + name + WORK_SUFFIX;
        std::error_code error;
        if (!std::filesystem::create_directory(fs_path(folder), error)) {
            if (error) {
                throw Error(
                    QStringLiteral("Could not create the folder %1: %2.")
                        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(error.message())) +
                    KEPT_UNCHANGED);
            }
            continue; // another compaction of this backup builds there
        }
        work.adopt(folder);
        write_owner_record(folder, QStringLiteral("backup-reduction"));
        write_file_atomic(work.file(INCOMPLETE_MARKER), {});
        return final_path;
    }
    throw Error(
        QStringLiteral("Another reduction of this backup is already running; wait for it to finish.") +
        KEPT_UNCHANGED);
}

// Refuses before anything is copied when the volume beside the source cannot hold the copy. A volume
// that cannot be asked is not a refusal: a full disk then ends the copy with its own sentence.
void require_free_space(const QString& parent, qint64 needed, const CompactOptions& options) {
    std::optional<qint64> free;
    try {
        free = options.free_space ? options.free_space(parent) : free_space_bytes(parent);
    } catch (const Error&) {
        return;
    }
    if (free && *free < needed) {
        throw Error(QStringLiteral("There is not enough free space for the reduced backup: it needs %1, and "
                                   "only %2 is free on the drive that holds the backup.")
                        .arg(format_gb(needed), format_gb(*free)) +
                    KEPT_UNCHANGED);
    }
}

// A copy that fails (a full disk, an unreadable file) says which file and that the source is intact.
template <typename Fn> qint64 copying(Fn&& copy) {
    try {
        return copy();
    } catch (const OperationCancelled&) {
        throw;
    } catch (const Error& error) {
        // The file helpers end their sentences; a few older messages of the copy do not.
        const QString sentence = error.message();
        throw Error(sentence + (sentence.endsWith(u'.') ? QString() : QStringLiteral(".")) + KEPT_UNCHANGED);
    }
}

// Extracts the Messages database (and the companions the manifest has) from the finished copy and checks
// it. The copy, decrypted for an encrypted backup, goes into a job workspace of its own: a folder only
// this user can open, never beside the backup, gone when the check is, and removed by the next start of
// this program (or the next command) when this one is killed meanwhile.
SmsDatabaseValidation verify_messages(BackupReader& reader) {
    check_cancelled();
    const JobWorkspace workspace(QStringLiteral("reduction-check"));
    const QString home = QStringLiteral("HomeDomain");
    const QString database = workspace.path() + QStringLiteral("/sms.db");
    reader.extract_file(SMS_DB, database, home);
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        check_cancelled();
        try {
            reader.extract_file(SMS_DB + suffix, database + suffix, home);
        } catch (const Error& error) {
            if (error.kind() != ErrorKind::NotFound) {
                throw;
            }
        }
    }
    check_cancelled();
    return validate_sms_database(database);
}

// Publishes the finished work folder under its final name: its files and folders are put on the disk
// first, and the rename after it, so that a power cut soon after cannot leave a listed, "verified" copy
// with empty files behind while the original looks safe to delete.
void publish(WorkFolder& work, const QString& final_path) {
    const auto unfinished = [&work](const QString& what) {
        return Error(QStringLiteral("Could not finish the reduced backup in %1: %2")
                         .arg(QDir::toNativeSeparators(work.path()), what) +
                     KEPT_UNCHANGED);
    };
    if (!QFile::remove(work.file(INCOMPLETE_MARKER)) || !QFile::remove(work.file(OWNER_RECORD_NAME))) {
        throw unfinished(QStringLiteral("its working files could not be removed."));
    }
    if (!sync_tree(work.path())) {
        throw unfinished(QStringLiteral("its files could not be written to the disk."));
    }
    const QFileInfo target(final_path);
    if (target.exists() || target.isSymLink()) {
        throw Error(QStringLiteral("Could not move the reduced backup into place: %1 already exists.")
                        .arg(QDir::toNativeSeparators(final_path)) +
                    KEPT_UNCHANGED);
    }
    std::error_code error;
    std::filesystem::rename(fs_path(work.path()), fs_path(final_path), error);
    if (error) {
        throw Error(QStringLiteral("Could not move the reduced backup into place: %1.")
                        .arg(QString::fromLocal8Bit(error.message())) +
                    KEPT_UNCHANGED);
    }
    work.release();
    sync_folder_entries(target.path());
}

// Writes the source's Manifest.mbdb reduced to the kept rows and returns its size.
qint64 write_reduced_index(const QString& source, const std::vector<KeptRow>& rows, const QString& target) {
    QSet<QString> kept_ids;
    for (const KeptRow& row : rows) {
        kept_ids.insert(row.file_id);
    }
    const QByteArray index = reduced_legacy_index(source, kept_ids);
    write_file_atomic(target, index);
    return index.size();
}

// What the copying made.
struct CopyCounts {
    qint64 metadata_bytes = 0;
    qint64 copied = 0;
    qint64 retained_files = 0;
    qint64 retained_bytes = 0;
};

// Copies each root metadata file that the source has as a regular file inside it.
void copy_metadata(const QString& source, PayloadCopier& copier, const WorkFolder& work, CopyCounts& counts) {
    for (const QString& name : ROOT_METADATA) {
        const QString original = source + QLatin1Char('/') + name;
        if (!QFileInfo::exists(original)) {
            continue;
        }
        QString resolved;
        try {
            resolved = confine_stored_file(source, original);
        } catch (const Error&) {
            continue; // a folder, or a link out of the backup: not copied
        }
        counts.metadata_bytes += copying([&] { return copier.place_file(resolved, work.file(name)); });
        ++counts.copied;
    }
}

// Copies the stored file of every row (flat beside the index for a backup of iOS 9 or earlier), reporting
// progress about once a second, and fails when any row has no usable stored file.
void copy_payloads(const std::vector<KeptRow>& rows, PayloadCopier& copier, const Status& status,
                   const QElapsedTimer& clock, CopyCounts& counts, bool flat) {
    const qint64 selected = static_cast<qint64>(rows.size());
    const qint64 total = std::max<qint64>(selected, 1);
    qint64 missing = 0;
    qint64 last_report = -1;
    for (qint64 index = 1; index <= selected; ++index) {
        check_cancelled();
        const KeptRow& row = rows[static_cast<std::size_t>(index - 1)];
        const qint64 size = copying([&] { return copier.place_payload(row.file_id, flat); });
        if (size > 0) {
            counts.retained_bytes += size;
            ++counts.retained_files;
            ++counts.copied;
        } else {
            ++missing;
        }
        const qint64 now = clock.elapsed();
        if (index == 1 || index == selected || index % 100 == 0 || now - last_report >= 1000) {
            last_report = now;
            report(status,
                   QStringLiteral(
                       "Preparing Quillbrook data... %1 / %2 files \u2022 %3 retained \u2022 %4 elapsed")
                       .arg(count_text(index), count_text(total), format_gb(counts.retained_bytes),
                            _format_elapsed(static_cast<double>(now) / 1000.0)));
        }
    }
    if (missing > 0) {
        throw Error(QStringLiteral(
                        "%1 required Messages/Contacts payload file(s) could not be found. The full iPhone "
                        "backup was kept unchanged.")
                        .arg(count_text(missing)));
    }
}

// The bytes the copy will take beside the source: the root metadata and every kept stored file.
qint64 bytes_to_copy(const QString& source, const std::vector<KeptRow>& rows, const PayloadCopier& copier) {
    qint64 total = 0;
    for (const QString& name : ROOT_METADATA) {
        total += std::max<qint64>(0, QFileInfo(source + QLatin1Char('/') + name).size());
    }
    // An older backup's reduced index is never larger than its own.
    total += std::max<qint64>(0, QFileInfo(source + QLatin1Char('/') + LEGACY_INDEX).size());
    for (const KeptRow& row : rows) {
        if (const std::optional<QString> stored = copier.source(row.file_id)) {
            total += std::max<qint64>(0, QFileInfo(*stored).size());
        }
    }
    return total;
}

// The checks of the finished copy, each failing with its own sentence; then the Messages database is
// extracted and checked.
SmsDatabaseValidation verify_copy(const WorkFolder& work, const QString& password,
                                  const QString& messages_file_id) {
    if (!inspect_backup(work.path())) {
        throw Error(QStringLiteral("The compact Quillbrook backup failed metadata validation.") +
                    KEPT_UNCHANGED);
    }
    BackupReader reader = open_reader(work.path(), password);
    if (!selects_messages_database(reader)) {
        throw Error(QStringLiteral("The compact Quillbrook backup failed manifest validation.") +
                    KEPT_UNCHANGED);
    }
    if (!_payload_source(work.path(), messages_file_id)) {
        throw Error(QStringLiteral("The compact Quillbrook backup failed Messages validation.") +
                    KEPT_UNCHANGED);
    }
    return verify_messages(reader);
}

} // namespace

QString _format_elapsed(double seconds) {
    const qint64 total = std::isfinite(seconds) && seconds > 0 ? static_cast<qint64>(seconds) : 0;
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 secs = total % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours > 0) {
        return QStringLiteral("%1h %2m %3s").arg(hours).arg(two(minutes), two(secs));
    }
    if (minutes > 0) {
        return QStringLiteral("%1m %2s").arg(minutes).arg(two(secs));
    }
    return QStringLiteral("%1s").arg(secs);
}

std::vector<KeptRow> _manifest_rows(const QString& backup_folder, const QString& password) {
    BackupReader reader = open_reader(backup_folder, password);
    return select_rows(reader);
}

CompactResult compact_backup(const QString& backup_folder, const QString& password, const Status& status,
                             const CompactOptions& options) {
    if (options.delete_source) {
        throw Error(
            QStringLiteral("Deleting or replacing the source backup is disabled in Quillbrook %1. Create "
                           "a separate verified Quillbrook archive and keep the original backup "
                           "unchanged.")
                .arg(app_version()));
    }
    QElapsedTimer clock;
    clock.start();
    const QString source = QDir::cleanPath(QFileInfo(backup_folder).absoluteFilePath());
    const std::optional<BackupInfo> source_info = inspect_backup(source);
    if (!source_info) {
        throw Error(QStringLiteral("The completed iPhone backup could not be validated before processing."));
    }

    report(status, QStringLiteral("Reading backup manifest and locating Messages data..."));
    std::vector<KeptRow> rows = _manifest_rows(source, password);
    const auto messages_row = std::find_if(rows.begin(), rows.end(),
                                           [](const KeptRow& row) { return row.relative_path == SMS_DB; });
    if (messages_row == rows.end()) {
        throw Error(QStringLiteral("Messages database was not found in the completed iPhone backup.") +
                    KEPT_UNCHANGED);
    }
    const QString messages_file_id = messages_row->file_id;
    rows = unique_by_file_id(std::move(rows));
    check_cancelled();

    const QFileInfo source_entry(source);
    const QString parent = source_entry.path();
    remove_abandoned_work_folders(parent);
    PayloadCopier copier(source, {});
    require_free_space(parent, bytes_to_copy(source, rows, copier), options);
    WorkFolder work;
    const QString final_path = claim_work_folder(parent, source_entry.fileName(), work);
    copier = PayloadCopier(source, work.path());

    report(status,
           QStringLiteral("Optimized links are unavailable on this drive; using compatibility copy mode..."));
    report(status, QStringLiteral("Saving required backup metadata..."));
    CopyCounts counts;
    copy_metadata(source, copier, work, counts);
    // A backup of iOS 9 or earlier stays in its own layout: its index reduced to the kept files, which lie
    // flat beside it. (Its Manifest.plist, copied above, holds the key bag of an encrypted one.)
    const bool legacy = source_info->format == BackupFormat::Mbdb;
    if (legacy) {
        counts.metadata_bytes +=
            copying([&] { return write_reduced_index(source, rows, work.file(LEGACY_INDEX)); });
        ++counts.copied;
    }
    copy_payloads(rows, copier, status, clock, counts, legacy);
    const qint64 selected = static_cast<qint64>(rows.size());
    // Copied: the rows are not needed again, and a hundred thousand of them take memory that the
    // verification can use.
    std::vector<KeptRow>().swap(rows);
    if (!_payload_source(work.path(), messages_file_id)) {
        throw Error(QStringLiteral("The Messages database payload could not be prepared.") + KEPT_UNCHANGED);
    }

    report(status, QStringLiteral("Validating reduced backup..."));
    MinimalMarker marker;
    marker.created_utc = utc_timestamp_text(unix_usecs_now());
    marker.source_device_name = source_info->device_name;
    marker.source_ios_version = source_info->ios_version;
    marker.encrypted = source_info->encrypted;
    marker.retained_payload_files = counts.retained_files;
    marker.manifest_selected_files = selected;
    marker.retained_payload_bytes = counts.retained_bytes;
    // missing_selected_payloads stays empty: a missing payload ended the compaction above.
    marker.source_backup_bytes =
        options.measure_source_size ? std::optional<qint64>(_tree_size(source)) : std::nullopt;
    marker.copied_files = counts.copied;
    const QByteArray first_marker = minimal_marker_json(marker);
    write_file_atomic(work.file(MINIMAL_MARKER), first_marker);
    marker.messages_validation = verify_copy(work, password, messages_file_id);
    write_file_atomic(work.file(MINIMAL_MARKER), minimal_marker_json(marker));
    check_cancelled();
    publish(work, final_path);

    const std::optional<BackupInfo> info = inspect_backup(final_path);
    if (!info) {
        remove_tree(final_path);
        throw Error(QStringLiteral("Reduced backup was created but could not be reopened.") + KEPT_UNCHANGED);
    }
    CompactResult result;
    result.path = final_path;
    result.info = *info;
    result.retained_files = counts.retained_files;
    result.selected_files = selected;
    result.retained_bytes = counts.retained_bytes;
    result.package_bytes = counts.retained_bytes + counts.metadata_bytes + first_marker.size();
    result.source_bytes = marker.source_backup_bytes.value_or(0);
    result.encrypted = source_info->encrypted;
    result.copied_files = counts.copied;
    result.elapsed_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace qb
