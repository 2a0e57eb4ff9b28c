/*
 * Names the folders and record files the direct backup uses under local app data, keeps the chosen
 * save root and the last finished backup in small UTF-8 record files, and writes one-line
 * diagnostics events to timestamped logs. A save root passes through validate_backup_root, which
 * refuses existing backups, network locations, unsuitable drives and unwritable folders;
 * set_backup_root then adds the launch-path check and records it. backup_root rereads the record
 * on every call and rewrites a stored root that has come to lie inside a backup. Diagnostics logs
 * are pruned before each new one is created, and appending a line never throws.
 */
#include "direct_backup/runtime_folders.h"

#include "common/error.h"
#include "common/failure_reason.h"
#include "common/fs.h"
#include "platform/platform.h"

#ifdef Q_OS_WIN
#include "direct_backup/backup_launch_win32.h"
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qb {
namespace {

// Our two record files hold one path each; anything far larger is not ours.
constexpr qint64 MAX_RECORD_BYTES = 1024 * 1024;

// Shared by the runtime root and the diagnostics folder, so both sit side by side under one
// application folder.
const QString APP_FOLDER = QStringLiteral("Quillbrook");

// Used for the log header and for every appended line, so a log keeps one line-ending style per
// platform.
QString line_end() {
    return platform::is_windows() ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// cleanPath first, so a trailing slash does not make the folder its own parent: "C:/a/b/" gives
// "C:/a". At a root such as "/" or "C:/" the result equals the input, which is how the upward
// walks below stop.
QString parent_of(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).path();
}

QString name_of(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

// A UNC share: "\\server\share", which Qt spells "//server/share" on Windows.
bool is_unc(const QString& path) {
    // A leading "//" counts only on Windows, because elsewhere it is an ordinary absolute path.
    return path.startsWith(QLatin1Char('\\')) ||
           (platform::is_windows() && path.startsWith(QLatin1String("//")));
}

// Creates a folder with its missing parents; throws Error with the system's reason.
void create_folder(const QString& path) {
    // create_directories can report an error even when the folder ends up existing, so only a
    // folder that is still absent afterward is treated as a failure.
    std::error_code error;
    std::filesystem::create_directories(fs_path(path), error);
    if (error && !QFileInfo(path).isDir()) {
        throw Error(with_reason(QStringLiteral("Could not create %1").arg(native(path)),
                                QString::fromLocal8Bit(error.message())));
    }
}

// The trimmed UTF-8 text of one of our record files; absent when missing, unreadable or not UTF-8.
std::optional<QString> read_record(const QString& path) {
    // A missing file, a read error and anything over MAX_RECORD_BYTES all come back as not ok, and
    // all three count as absent.
    const BoundedRead read = read_file_bounded(path, MAX_RECORD_BYTES);
    if (!read.ok()) {
        return std::nullopt;
    }
    const QByteArray& bytes = read.bytes;
    // hasError rejects invalid UTF-8 outright rather than accepting text with replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    // Trimming drops the trailing newline that an edited file may carry.
    return text.trimmed();
}

// Absolute form with links resolved; the part below the deepest existing folder is kept as written.
QString resolve_lenient(const QString& path) {
    // Walks up until some ancestor exists, resolves that ancestor and re-attaches the missing
    // names. For "/home/u/new/sub" with only "/home/u" present, the walk collects "new" and "sub"
    // and joins them to the canonical "/home/u". If nothing up to the root resolves, the
    // unresolved absolute path is returned.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    QString current = absolute;
    for (;;) {
        const QString canonical = QFileInfo(current).canonicalFilePath();
        if (!canonical.isEmpty()) {
            missing.prepend(canonical);
            return QDir::cleanPath(missing.join(QLatin1Char('/')));
        }
        const QString parent = parent_of(current);
        if (parent == current) {
            return absolute;
        }
        missing.prepend(name_of(current));
        current = parent;
    }
}

// Local time with its UTC offset, e.g. 2025-03-14T09:30:15+01:00.
QString iso_timestamp(const QDateTime& moment) {
    // offsetFromUtc is in seconds: 19800 gives 330 minutes and so "+05:30", while -18000 gives
    // "-05:00".
    const int offset = moment.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return moment.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Doubles print in their shortest form, with ".0" added to whole numbers only (3 becomes "3.0").
// Exponent forms, inf and nan are left as they are.
QString field_text(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
            !text.contains(QLatin1String("inf")) && !text.contains(QLatin1String("nan"))) {
            text += QLatin1String(".0");
        }
        return text;
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QDateTime:
        return iso_timestamp(value.toDateTime());
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1String(", "));
    default:
        return value.toString();
    }
}

// One event is one line: a line break inside a value (a device name, a tool message) must not
// start a line of its own.
QString single_line(QString text) {
    // Replacing a break with a backslash and a letter adds no new break characters, so the order
    // of the two replacements does not matter.
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

} // namespace

// Fallback used only when the platform reports no local app data folder.
QString _local_appdata() {
    if (auto dir = platform::local_appdata_dir()) {
        return *dir;
    }
    return platform::home_dir() + QStringLiteral("/AppData/Local");
}

QString runtime_root() {
    return _local_appdata() + QLatin1Char('/') + APP_FOLDER + QStringLiteral("/MobileBackup2");
}

QString tools_dir() {
    return runtime_root() + QStringLiteral("/tools");
}

QString logs_dir() {
    return runtime_root() + QStringLiteral("/logs");
}

QString backup_root_file() {
    return runtime_root() + QStringLiteral("/backup_root.txt");
}

QString last_backup_file() {
    return runtime_root() + QStringLiteral("/last_backup.txt");
}

QString diagnostics_dir() {
    // Unlike the runtime root, the diagnostics fall back to the home folder itself.
    const QString base = platform::local_appdata_dir().value_or(platform::home_dir());
    return base + QLatin1Char('/') + APP_FOLDER + QStringLiteral("/Diagnostics");
}

QString default_backup_root() {
    return platform::home_dir() + QStringLiteral("/Documents/Quillbrook Backups");
}

// isFile is used, so a folder named like one of the three does not count. All three files must be
// present.
bool _is_backup_leaf(const QString& path) {
    const QDir dir(path);
    for (const char* name : {"Manifest.db", "Manifest.plist", "Info.plist"}) {
        if (!QFileInfo(dir.filePath(QLatin1String(name))).isFile()) {
            return false;
        }
    }
    return true;
}

// Needs at least 15 characters with a dash at index 8. After the first dash is removed, the first
// 14 characters must all be digits: "20250314-093015-02" becomes "20250314093015-02" and then
// "20250314093015". Nothing after the fifteenth character is examined.
bool _is_qbk_job_folder(const QString& name) {
    if (name.size() < 15 || name.at(8) != QLatin1Char('-')) {
        return false;
    }
    QString digits = name;
    digits.remove(digits.indexOf(QLatin1Char('-')), 1);
    digits.truncate(14);
    return digits.size() == 14 &&
           std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The walk checks the path itself first and then each ancestor, so the deepest enclosing backup is
// the one reported.
std::optional<QString> _backup_root_conflict(const QString& path) {
    const QString resolved = resolve_lenient(platform::expand_user(path));
    // A folder inside a backup is as unsafe as the backup itself.
    for (QString current = resolved;;) {
        if (_is_backup_leaf(current)) {
            return current;
        }
        const QString parent = parent_of(current);
        if (parent == current) {
            break;
        }
        current = parent;
    }
    // A job folder is a conflict only when one of its direct subfolders, hidden or system ones
    // included, is a backup.
    if (QFileInfo(resolved).isDir() && _is_qbk_job_folder(name_of(resolved))) {
        const QDir dir(resolved);
        const QStringList children =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& child : children) {
            if (_is_backup_leaf(dir.filePath(child))) {
                return resolved;
            }
        }
    }
    return std::nullopt;
}

// For a backup at ".../Backups/20250314-093015/ABC", the offer skips the job folder and gives
// ".../Backups". A job-folder conflict gives its parent. Any other conflict falls back to the
// parent of the expanded path.
QString _suggest_parent_save_root(const QString& path, const QString& conflict) {
    if (_is_backup_leaf(conflict)) {
        const QString parent = parent_of(conflict);
        return _is_qbk_job_folder(name_of(parent)) ? parent_of(parent) : parent;
    }
    if (_is_qbk_job_folder(name_of(conflict))) {
        return parent_of(conflict);
    }
    return parent_of(platform::expand_user(path));
}

QString backup_root() {
    const std::optional<QString> stored = read_record(backup_root_file());
    if (!stored || stored->isEmpty()) {
        return default_backup_root();
    }
    // The record may hold native separators; they are converted before the conflict check.
    const QString root = QDir::fromNativeSeparators(*stored);
    if (const auto conflict = _backup_root_conflict(root)) {
        // A root chosen at or inside a backup repairs itself: new backups must never land in one.
        const QString repaired = _suggest_parent_save_root(root, *conflict);
        try {
            write_file_atomic(backup_root_file(), repaired.toUtf8());
        } catch (const Error&) {
            // The repaired root is still used for this run.
        }
        return repaired;
    }
    return root;
}

// The conflict check runs before any folder is created, so validation never makes a folder inside
// a backup.
QString validate_backup_root(const QString& path, bool create) {
    const QString expanded = platform::expand_user(path);
    if (expanded.isEmpty()) {
        throw Error(QStringLiteral("The selected backup location is not available."));
    }
    if (const auto conflict = _backup_root_conflict(expanded)) {
        throw Error(QStringLiteral("Choose a backup save root, not an existing iPhone backup folder. "
                                   "Try the parent location: %1")
                        .arg(native(_suggest_parent_save_root(expanded, *conflict))));
    }
    if (is_unc(expanded)) {
        throw Error(
            QStringLiteral("Network/UNC backup locations are not supported. Choose a local or USB drive."));
    }
    if (platform::is_windows()) {
        const int drive_type = platform::windows_drive_type(expanded);
        // Drive type 4 is refused with the mapped-network message, and any type other than 2 or 3
        // gets the general message.
        if (drive_type == 4) {
            throw Error(
                QStringLiteral("Mapped network drives are not supported. Choose a local or USB drive."));
        }
        if (drive_type != 2 && drive_type != 3) {
            throw Error(QStringLiteral("Choose a writable local drive or removable USB storage device."));
        }
    }
    if (create) {
        create_folder(expanded);
    }
    if (!QFileInfo(expanded).isDir()) {
        throw Error(QStringLiteral("The selected backup location is not available."));
    }

    // The process id in the probe name keeps two running instances from using the same probe file.
    const QString probe =
        QDir(expanded).filePath(QStringLiteral(".quillbrook-write-test-%1.tmp").arg(platform::current_pid()));
    QFile::remove(probe); // a leftover of an earlier process that had our id
    QString failure;
    {
        QFile file(probe);
        // NewOnly refuses an existing file, which is why a leftover is removed first.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            failure = file.errorString();
        } else if (file.write("Quillbrook", 10) != 10 || !file.flush()) {
            failure = file.errorString();
        }
    }
    // The probe is removed whether or not the write succeeded, and only then is the failure
    // reported.
    QFile::remove(probe);
    if (!failure.isEmpty()) {
        throw Error(
            with_reason(QStringLiteral("Quillbrook cannot write to the selected backup location"), failure));
    }
    return expanded;
}

// Nothing is recorded until validation and the launch check both pass. Creating the runtime root
// gives the record a folder to land in.
QString set_backup_root(const QString& path) {
    const QString accepted = validate_backup_root(path, true);
    check_backup_launch_paths(accepted);
    create_folder(runtime_root());
    write_file_atomic(backup_root_file(), accepted.toUtf8());
    return accepted;
}

// The save root is checked before the tools folder, and the first refusal text is thrown
// unchanged.
void check_backup_launch_paths(const QString& save_root) {
#ifdef Q_OS_WIN
    const std::pair<QString, win32::LaunchFolder> folders[] = {{save_root, win32::LaunchFolder::backup},
                                                               {tools_dir(), win32::LaunchFolder::tools}};
    for (const auto& [folder, which] : folders) {
        const win32::LaunchPath checked =
            win32::backup_launch_folder(QDir::toNativeSeparators(folder).toStdWString(), which);
        if (!checked.refusal.empty()) {
            throw Error(QString::fromStdWString(checked.refusal));
        }
    }
#else
    Q_UNUSED(save_root);
#endif
}

void save_last_backup(const QString& path) {
    create_folder(runtime_root());
    // The path is stored exactly as given; load_last_backup converts native separators back.
    write_file_atomic(last_backup_file(), path.toUtf8());
}

std::optional<QString> load_last_backup() {
    const std::optional<QString> stored = read_record(last_backup_file());
    if (!stored || stored->isEmpty()) {
        return std::nullopt;
    }
    const QString path = QDir::fromNativeSeparators(*stored);
    // A record whose folder has since vanished counts as no last backup.
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return path;
}

QString new_diagnostics_log() {
    const QString dir = diagnostics_dir();
    create_folder(dir);
    // Pruning keeps 20 existing logs before this one is added, so the folder can hold 21 ".log"
    // files right after creation.
    _cleanup_diagnostics_logs(20);
    const QString path = dir + QStringLiteral("/backup-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".log");
    write_file_atomic(path, (QStringLiteral("Quillbrook backup diagnostics") + line_end()).toUtf8());
    return path;
}

QVariant diagnostic_path(const QString& path) {
    return QVariant(native(path));
}

void append_diagnostic(const std::optional<QString>& log_path, const QString& event,
                       const std::vector<DiagnosticField>& fields) {
    if (!log_path || log_path->isEmpty()) {
        return;
    }
    try {
        QString line = QLatin1Char('[') + iso_timestamp(QDateTime::currentDateTime()) + QStringLiteral("] ") +
                       single_line(event);
        for (const auto& [name, value] : fields) {
            // The match is a case-insensitive substring, so "new_password" and "PasswordSet" are
            // both dropped.
            if (name.contains(QLatin1String("password"), Qt::CaseInsensitive) || !value.isValid()) {
                continue;
            }
            const QString text = field_text(value);
            if (text.isEmpty()) {
                continue;
            }
            line += QStringLiteral(" | ") + single_line(name) + QLatin1Char('=') + single_line(text);
        }
        line += line_end();
        // Recreates the log's folder in case it was removed after new_diagnostics_log created it.
        // If the file cannot be opened, the line is dropped silently.
        QDir().mkpath(QFileInfo(*log_path).absolutePath());
        QFile file(*log_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line.toUtf8());
        }
    } catch (const std::exception&) {
        // Diagnostics never break the operation being logged.
    }
}

void _cleanup_diagnostics_logs(int max_files) {
    try {
        const QDir dir(diagnostics_dir());
        if (!dir.exists()) {
            return;
        }
        struct Log {
            QString path;
            QDateTime modified;
        };
        std::vector<Log> logs;
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Only ".log" names are considered, compared with the platform's case rule, so other
            // files in the folder are never deleted.
            if (!entry.fileName().endsWith(QLatin1String(".log"), platform::path_case())) {
                continue;
            }
            const QDateTime modified = entry.lastModified();
            if (!modified.isValid()) {
                // A single unreadable modification time stops the whole prune, so no file is
                // deleted on a guessed age.
                return; // cannot tell old from new: prune nothing
            }
            logs.push_back({entry.filePath(), modified});
        }
        // Newest first. stable_sort keeps the by-name order of the listing for logs with equal
        // times.
        std::stable_sort(logs.begin(), logs.end(),
                         [](const Log& a, const Log& b) { return a.modified > b.modified; });
        // A max_files of zero or less still keeps the newest log.
        const std::size_t keep = static_cast<std::size_t>(std::max(max_files, 1));
        for (std::size_t i = keep; i < logs.size(); ++i) {
            QFile::remove(logs[i].path);
        }
    } catch (const std::exception&) {
        // Pruning is housekeeping; it never fails the caller.
    }
}

} // namespace qb
