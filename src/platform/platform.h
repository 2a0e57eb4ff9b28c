#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QProcess;

// Operating-system services behind one interface. The Windows backend follows the Windows calls
// directly; the POSIX backend gives the same features with their Linux/macOS equivalents.
namespace qb::platform {

bool is_windows();

// How the platform compares paths (case-insensitive on Windows).
Qt::CaseSensitivity path_case();

// The user's home (profile) folder.
QString home_dir();

// A leading "~" (alone or followed by a separator) replaced by the home folder.
QString expand_user(const QString& path);

// The value of an environment variable when it is set and not empty.
std::optional<QString> env_dir(const char* name);

// The per-user roaming and local application-data folders: APPDATA and LOCALAPPDATA when set and not
// empty. Off Windows, when unset, both fall back to the XDG data home ($XDG_DATA_HOME or
// ~/.local/share). Absent on Windows when the variable is missing, so callers apply their own fallback.
std::optional<QString> appdata_dir();
std::optional<QString> local_appdata_dir();

// GetDriveTypeW's value for the drive holding the path: 0 undetermined, 1 no root folder,
// 2 removable, 3 fixed, 4 remote, 5 optical, 6 RAM disk. Always 3 off Windows. On Windows 4 for a
// share, and 0 for a path that does not name its drive (see drive_root).
int windows_drive_type(const QString& path);

// The root of the drive a Windows path names, as "C:\", taken from the text alone: only a path that
// begins with a drive letter, a colon and a separator names one. A relative path ("Backups"), a rootless
// one ("/Backups", on whatever drive is current) and a drive-relative one ("C:Backups", relative to that
// drive's current folder) name none: a save root written that way would be stored relative.
std::optional<QString> drive_root(const QString& path);

// This process's id.
qint64 current_pid();

// Whether a process with that id runs. Off Windows: the null signal (no such process -> false,
// permission denied -> true). On Windows: tasklist.exe, taken as running when it cannot decide.
bool process_running(qint64 pid);

// Children that must not outlive this program (the backup tool, the device tools, the browser that
// prints PDFs) are started through one of the two calls below. On Linux the system kills such a child
// when the thread that started it ends, however this program ends (a crash, kill -9, a forced log-out),
// so start them from a thread that outlives them: the main thread, or a worker that waits for them. With
// ChildGroup::Own the child also gets a process group of its own: a Ctrl-C or a hang-up at the terminal
// then reaches this program only, which stops the child in its own way, and a stop sent to the group
// reaches everything the child started. On Windows nothing is added here (the backup tool runs in a job
// object of its own that ends with this program).
enum class ChildGroup { Shared, Own };
void tie_child_to_program(QProcess& process, ChildGroup group);

#ifndef Q_OS_WIN
// POSIX: starts a tied child (as above, with a process group of its own) with standard input from the
// null device and standard output and error both going to output_fd. Returns its process id; throws
// qb::Error when it cannot be started, with the system's reason alone as the error's details.
struct TiedChildLaunch {
    QString program;         // full path
    QStringList arguments;   // after the program
    QStringList environment; // "NAME=value" entries, the whole environment
    QString working_dir;     // empty: this program's
    int output_fd = -1;
};
qint64 start_tied_child(const TiedChildLaunch& launch);
#endif

// Asks on the terminal (the console on Windows) for one line without showing what is typed, the
// prompt written there first. Absent when standard input is not a terminal or nothing could be read.
// At most MAX_SECRET_CHARS characters are kept.
std::optional<QString> read_secret_from_terminal(const QString& prompt);
inline constexpr int MAX_SECRET_CHARS = 4096;

// Free bytes on the volume holding an existing path. Throws qb::Error when the volume cannot be queried.
std::uint64_t volume_free_bytes(const QString& existing_path);

} // namespace qb::platform
