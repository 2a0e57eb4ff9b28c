#pragma once

#include <QString>
#include <optional>

// Private temporary folders for background jobs. Every folder name carries the id of the process that
// made it, so a later start can remove what a crashed or killed instance left behind without touching
// the live workspaces of another running instance. Nothing is kept in memory; any thread may call these.
namespace qb {

// Folder that holds every job workspace: <local application data>/Quillbrook/Temp (not created).
QString workspace_root();

// Creates an empty folder "job-<pid>-<purpose>-<10 hex digits>" directly in the root, holding only a
// ".quillbrook-owner" note for people who look into it. The purpose is reduced to letters, digits,
// "_", "." and "-" ("work" when nothing is left). Throws Error when the folder cannot be created.
QString new_job_workspace(const std::optional<QString>& purpose = QStringLiteral("work"));

// Removes one workspace with everything in it. Does nothing for an empty path, for anything that does
// not resolve (links followed) to a folder strictly inside the root, and for the root itself.
// Removal errors are ignored.
void cleanup_workspace(const std::optional<QString>& path);

// Start-up clean-up: removes job workspaces whose owning process no longer runs (whatever their age) and
// other folders in the root that are at least max_age_seconds old. Files in the root are never touched.
// Returns the number of folders removed.
int cleanup_orphaned_workspaces(qint64 max_age_seconds = 604800);

// One job workspace for as long as this holder lives: created by the constructor, removed with
// everything in it by the destructor. Move-only; a moved-from holder owns nothing. A result that outlives
// its job keeps the holder of the folder it was built in, so the folder goes when the last user does.
class JobWorkspace {
public:
    // Creates a workspace for the purpose (see new_job_workspace); throws Error when it cannot.
    explicit JobWorkspace(const std::optional<QString>& purpose = QStringLiteral("work"));
    ~JobWorkspace();
    JobWorkspace(JobWorkspace&& other) noexcept;
    JobWorkspace& operator=(JobWorkspace&& other) noexcept;
    JobWorkspace(const JobWorkspace&) = delete;
    JobWorkspace& operator=(const JobWorkspace&) = delete;

    // The folder; empty once moved from.
    const QString& path() const { return path_; }

private:
    QString path_;
};

// Whether a workspace owner is taken to be running: never for ids <= 0, always for this process;
// otherwise the platform's process probe (which keeps a workspace when it cannot decide).
bool _pid_running(qint64 pid);

} // namespace qb
