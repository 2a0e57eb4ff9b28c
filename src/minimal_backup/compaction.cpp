#include "minimal_backup/compaction.h"

#include "backup/backup_reader.h"
#include "backup/legacy_backup.h"
#include "backup/stored_file.h"
#include "common/fs.h"
#include "common/text.h"
#include "minimal_backup/minimal_marker.h"
#include "minimal_backup/payload_files.h"
#include "minimal_backup/storage.h"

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

// Work folders a killed compaction of this source left behind, under the plain name or a timed one.
void remove_abandoned_work_folders(const QString& parent, const QString& source_name) {
    const QRegularExpression pattern(QStringLiteral("^\\.%1%2(-\\d{6})?%3$")
                                         .arg(QRegularExpression::escape(source_name),
                                              QRegularExpression::escape(MINIMAL_SUFFIX),
                                              QRegularExpression::escape(WORK_SUFFIX)));
    const QStringList names =
        QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (pattern.match(name).hasMatch()) {
            remove_tree(parent + QLatin1Char('/') + name);
        }
    }
}

// Removes the work folder unless the compaction got as far as moving it to its final name.
class WorkFolder {
public:
    explicit WorkFolder(QString path) : path_(std::move(path)) {}
    ~WorkFolder() {
        if (!path_.isEmpty()) {
            remove_tree(path_);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    void release() { path_.clear(); }

private:
    QString path_;
};

// A copy that fails (a full disk, an unreadable file) says which file and that the source is intact.
template <typename Fn> qint64 copying(Fn&& copy) {
    try {
        return copy();
    } catch (const OperationCancelled&) {
        throw;
    } catch (const Error& error) {
        throw Error(error.message() + QLatin1Char('.') + KEPT_UNCHANGED);
    }
}

// Extracts the Messages database (and the companions the manifest has) from the finished copy and checks
// it. The decrypted copy of an encrypted backup lives only as long as this takes.
SmsDatabaseValidation verify_messages(BackupReader& reader, const QString& verify_folder) {
    try {
        const QString home = QStringLiteral("HomeDomain");
        const QString database = verify_folder + QStringLiteral("/sms.db");
        reader.extract_file(SMS_DB, database, home);
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            try {
                reader.extract_file(SMS_DB + suffix, database + suffix, home);
            } catch (const Error& error) {
                if (error.kind() != ErrorKind::NotFound) {
                    throw;
                }
            }
        }
        SmsDatabaseValidation validation = validate_sms_database(database);
        remove_tree(verify_folder);
        return validation;
    } catch (...) {
        remove_tree(verify_folder);
        throw;
    }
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

void move_into_place(const QString& from, const QString& to) {
    const QFileInfo target(to);
    if (target.exists() || target.isSymLink()) {
        throw Error(QStringLiteral("Could not move the reduced backup into place: %1 already exists.")
                        .arg(QDir::toNativeSeparators(to)) +
                    KEPT_UNCHANGED);
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
    if (error) {
        throw Error(QStringLiteral("Could not move the reduced backup into place: %1.")
                        .arg(QString::fromLocal8Bit(error.message())) +
                    KEPT_UNCHANGED);
    }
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
        throw Error(QStringLiteral(
            "Deleting or replacing the source backup is disabled in Quillbrook 1.0.0. Create a "
            "separate verified Quillbrook archive and keep the original backup unchanged."));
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

    const QFileInfo source_entry(source);
    const QString parent = source_entry.path();
    const QString source_name = source_entry.fileName();
    QString final_name = source_name + MINIMAL_SUFFIX;
    if (QFileInfo::exists(parent + QLatin1Char('/') + final_name)) {
        final_name += QLatin1Char('-') + QTime::currentTime().toString(QStringLiteral("HHmmss"));
    }
    const QString final_path = parent + QLatin1Char('/') + final_name;
    remove_abandoned_work_folders(parent, source_name);
    WorkFolder work(parent + QStringLiteral("/.") + final_name + WORK_SUFFIX);
    remove_tree(work.path());
    if (!QDir().mkpath(work.path())) {
        throw Error(
            QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(work.path())) +
            KEPT_UNCHANGED);
    }
    // Until the final rename the folder is marked unfinished, so the backup list never offers it, not even
    // when a crash leaves it behind.
    write_file_atomic(work.file(INCOMPLETE_MARKER), {});

    report(status,
           QStringLiteral("Optimized links are unavailable on this drive; using compatibility copy mode..."));
    report(status, QStringLiteral("Saving required backup metadata..."));
    PayloadCopier copier(source, work.path());
    qint64 metadata_bytes = 0;
    qint64 copied = 0;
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
        metadata_bytes += copying([&] { return copier.place_file(resolved, work.file(name)); });
        ++copied;
    }

    // A backup of iOS 9 or earlier stays in its own layout: its index reduced to the kept files, which lie
    // flat beside it. (Its Manifest.plist, copied above, holds the key bag of an encrypted one.)
    const bool legacy = source_info->format == BackupFormat::Mbdb;
    if (legacy) {
        metadata_bytes += copying([&] { return write_reduced_index(source, rows, work.file(LEGACY_INDEX)); });
        ++copied;
    }

    const qint64 selected = static_cast<qint64>(rows.size());
    const qint64 total = std::max<qint64>(selected, 1);
    qint64 retained_files = 0;
    qint64 retained_bytes = 0;
    std::vector<MissingPayload> missing;
    qint64 last_report = -1;
    for (qint64 index = 1; index <= selected; ++index) {
        const KeptRow& row = rows[static_cast<std::size_t>(index - 1)];
        const qint64 size = copying([&] { return copier.place_payload(row.file_id, legacy); });
        if (size > 0) {
            retained_bytes += size;
            ++retained_files;
            ++copied;
        } else {
            missing.push_back({row.file_id, row.domain, row.relative_path});
        }
        const qint64 now = clock.elapsed();
        if (index == 1 || index == selected || index % 100 == 0 || now - last_report >= 1000) {
            last_report = now;
            report(status,
                   QStringLiteral(
                       "Preparing Quillbrook data... %1 / %2 files \u2022 %3 retained \u2022 %4 elapsed")
                       .arg(count_text(index), count_text(total), format_gb(retained_bytes),
                            _format_elapsed(static_cast<double>(now) / 1000.0)));
        }
    }
    if (!missing.empty()) {
        throw Error(QStringLiteral(
                        "%1 required Messages/Contacts payload file(s) could not be found. The full iPhone "
                        "backup was kept unchanged.")
                        .arg(count_text(static_cast<qint64>(missing.size()))));
    }
    // Copied: the rows are not needed again, and a hundred thousand of them take memory that the
    // verification can use.
    std::vector<KeptRow>().swap(rows);
    if (!_payload_source(work.path(), messages_file_id)) {
        throw Error(QStringLiteral("The Messages database payload could not be prepared.") + KEPT_UNCHANGED);
    }

    report(status, QStringLiteral("Validating reduced backup..."));
    std::optional<qint64> source_bytes;
    if (options.measure_source_size) {
        source_bytes = _tree_size(source);
    }
    MinimalMarker marker;
    marker.created_utc = utc_timestamp_text(unix_usecs_now());
    marker.source_device_name = source_info->device_name;
    marker.source_ios_version = source_info->ios_version;
    marker.encrypted = source_info->encrypted;
    marker.retained_payload_files = retained_files;
    marker.manifest_selected_files = selected;
    marker.retained_payload_bytes = retained_bytes;
    marker.missing_selected_payloads = missing; // empty: a missing payload ended the compaction above
    marker.source_backup_bytes = source_bytes;
    marker.copied_files = copied;
    const QByteArray first_marker = minimal_marker_json(marker);
    write_file_atomic(work.file(MINIMAL_MARKER), first_marker);
    const qint64 package_bytes = retained_bytes + metadata_bytes + first_marker.size();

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
    marker.messages_validation = verify_messages(reader, work.file(VERIFY_FOLDER));
    write_file_atomic(work.file(MINIMAL_MARKER), minimal_marker_json(marker));

    if (!QFile::remove(work.file(INCOMPLETE_MARKER))) {
        throw Error(QStringLiteral("Could not finish the reduced backup in %1.")
                        .arg(QDir::toNativeSeparators(work.path())) +
                    KEPT_UNCHANGED);
    }
    move_into_place(work.path(), final_path);
    work.release();
    const std::optional<BackupInfo> info = inspect_backup(final_path);
    if (!info) {
        remove_tree(final_path);
        throw Error(QStringLiteral("Reduced backup was created but could not be reopened.") + KEPT_UNCHANGED);
    }

    CompactResult result;
    result.path = final_path;
    result.info = *info;
    result.retained_files = retained_files;
    result.selected_files = selected;
    result.retained_bytes = retained_bytes;
    result.package_bytes = package_bytes;
    result.source_bytes = source_bytes.value_or(0);
    result.encrypted = source_info->encrypted;
    result.copied_files = copied;
    result.elapsed_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace qb
