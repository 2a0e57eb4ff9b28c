#pragma once

#include <QString>
#include <cstdint>
#include <optional>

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

// Asks on the terminal (the console on Windows) for one line without showing what is typed, the
// prompt written there first. Absent when standard input is not a terminal or nothing could be read.
// At most MAX_SECRET_CHARS characters are kept.
std::optional<QString> read_secret_from_terminal(const QString& prompt);
inline constexpr int MAX_SECRET_CHARS = 4096;

// Free bytes on the volume holding an existing path. Throws qb::Error when the volume cannot be queried.
std::uint64_t volume_free_bytes(const QString& existing_path);

} // namespace qb::platform
