#include "workspace/workspace.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace qb {
namespace {

const QString OWNER_RECORD = QStringLiteral(".quillbrook-owner");

// "job-" + decimal process id + "-" at the start of a folder name; anything else in the root is loose.
const QRegularExpression& job_name_pattern() {
    static const QRegularExpression pattern(QStringLiteral("^job-([0-9]+)-"));
    return pattern;
}

QString clean_purpose(const std::optional<QString>& purpose) {
    QString text = purpose.value_or(QString());
    if (text.isEmpty()) {
        text = QStringLiteral("work");
    }
    static const QRegularExpression disallowed(QStringLiteral("[^A-Za-z0-9_.-]+"));
    text.replace(disallowed, QStringLiteral("-"));
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char('-')) {
        ++start;
    }
    while (end > start && text.at(end - 1) == QLatin1Char('-')) {
        --end;
    }
    text = text.mid(start, end - start);
    return text.isEmpty() ? QStringLiteral("work") : text;
}

// Whether a resolved (canonical) path lies strictly below the resolved root, compared the way the
// platform compares paths.
bool strictly_inside(const QString& resolved, const QString& resolved_root) {
    QString prefix = resolved_root;
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    return resolved.size() > prefix.size() && resolved.startsWith(prefix, platform::path_case());
}

// Real folders directly in the root. Links are left out: whatever they point to is not ours to remove,
// and the link itself is not a workspace.
QFileInfoList root_folders(const QString& root) {
    return QDir(root).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
}

} // namespace

QString workspace_root() {
    QString local = platform::local_appdata_dir().value_or(QString());
    if (local.isEmpty()) {
        local = platform::home_dir() + QStringLiteral("/AppData/Local");
    }
    return QDir::cleanPath(local + QStringLiteral("/Quillbrook/Temp"));
}

QString new_job_workspace(const std::optional<QString>& purpose) {
    const QString root = workspace_root();
    if (!QDir().mkpath(root)) {
        throw Error(QStringLiteral("Could not create the temporary work folder %1.")
                        .arg(QDir::toNativeSeparators(root)));
    }
    const QString label = clean_purpose(purpose);
    const qint64 pid = platform::current_pid();
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString path = root + QStringLiteral("/job-%1-%2-%3").arg(QString::number(pid), label, random);

    // create_directory reports an existing folder as "not created" without an error; a workspace must
    // be new, so that case is an error too.
    std::error_code ec;
    const bool created = std::filesystem::create_directory(fs_path(path), ec);
    if (ec || !created) {
        const QString reason =
            ec ? QString::fromStdString(ec.message()) : QStringLiteral("it already exists");
        throw Error(QStringLiteral("Could not create the temporary work folder %1: %2.")
                        .arg(QDir::toNativeSeparators(path), reason));
    }
    // The workspace receives decrypted message databases; keep it to this user.
    std::filesystem::permissions(fs_path(path), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);

    QFile owner(path + QLatin1Char('/') + OWNER_RECORD);
    if (owner.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Only a note for people; the clean-up trusts the folder name, not this file.
        owner.write(QStringLiteral("pid=%1\npurpose=%2\n").arg(QString::number(pid), label).toUtf8());
    }
    return path;
}

void cleanup_workspace(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) {
        return;
    }
    // canonicalFilePath follows every link and is empty when the target does not exist.
    const QString resolved = QFileInfo(*path).canonicalFilePath();
    const QString resolved_root = QFileInfo(workspace_root()).canonicalFilePath();
    if (resolved.isEmpty() || resolved_root.isEmpty() || !strictly_inside(resolved, resolved_root)) {
        return;
    }
    if (!QFileInfo(resolved).isDir()) {
        return;
    }
    remove_tree(resolved);
}

int cleanup_orphaned_workspaces(qint64 max_age_seconds) {
    const QString root = workspace_root();
    QDir().mkpath(root);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int removed = 0;

    // Job workspaces belong to a process; an abandoned one goes however new it is.
    for (const QFileInfo& entry : root_folders(root)) {
        const auto match = job_name_pattern().match(entry.fileName());
        if (!match.hasMatch()) {
            continue;
        }
        if (!entry.lastModified().isValid()) {
            continue;
        }
        const std::optional<qint64> pid = parse_whole_number(match.captured(1));
        // An id too large to hold cannot belong to a live process.
        if (pid && *pid < std::numeric_limits<qint64>::max() && _pid_running(*pid)) {
            continue;
        }
        if (remove_tree(entry.absoluteFilePath())) {
            ++removed;
        }
    }

    // Anything else that is a folder is removed by age only.
    for (const QFileInfo& entry : root_folders(root)) {
        if (job_name_pattern().match(entry.fileName()).hasMatch()) {
            continue;
        }
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid()) {
            continue;
        }
        if (modified.secsTo(now) >= max_age_seconds && remove_tree(entry.absoluteFilePath())) {
            ++removed;
        }
    }
    return removed;
}

bool _pid_running(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
    if (pid == platform::current_pid()) {
        return true;
    }
    return platform::process_running(pid);
}

JobWorkspace::JobWorkspace(const std::optional<QString>& purpose) : path_(new_job_workspace(purpose)) {}

JobWorkspace::~JobWorkspace() {
    cleanup_workspace(path_);
}

JobWorkspace::JobWorkspace(JobWorkspace&& other) noexcept : path_(std::exchange(other.path_, QString())) {}

JobWorkspace& JobWorkspace::operator=(JobWorkspace&& other) noexcept {
    if (this != &other) {
        cleanup_workspace(path_);
        path_ = std::exchange(other.path_, QString());
    }
    return *this;
}

} // namespace qb
