#pragma once

// How the backup tool is given its paths on Windows. No Qt here, so that the windows preset builds it
// and its tests run under Wine.
//
// The tools are MinGW programs with a narrow main: Windows hands them their command line converted to
// the system's ANSI code page (the "language for non-Unicode programs"), and a letter outside it
// arrives as a look-alike or "?", naming another folder. Such a path is given in its short (8.3) form,
// which is plain ASCII, where the volume keeps one; otherwise the launch is refused.
#include <optional>
#include <string>

namespace qb::win32 {

// Whether every character of the text survives the conversion to the system's ANSI code page.
bool fits_ansi_code_page(const std::wstring& text);

// The path as a narrow program can be given it: unchanged when it fits the ANSI code page, else with
// every folder or file name that does not fit replaced by its short name. Absent when a name neither
// fits nor has a short name that does (the volume keeps none, or the name does not exist yet).
std::optional<std::wstring> ansi_reachable_path(const std::wstring& path);

// Which folder a path is, for the sentence that refuses it.
enum class LaunchFolder { backup, tools };

// A folder as it goes on the backup tool's command line, or why it cannot: `refusal` is then one
// sentence for the user naming the folder and what to do, and `path` is empty.
struct LaunchPath {
    std::wstring path;
    std::wstring refusal;
};
LaunchPath backup_launch_folder(const std::wstring& folder, LaunchFolder which);

// The command interpreter line that runs the backup tool (see backup_command_line), with the tool's
// folder and the destination in the form the tool can read; or the refusal of either folder, with
// `command_line` empty.
struct BackupToolCommand {
    std::wstring command_line;
    std::wstring refusal;
};
BackupToolCommand backup_tool_command(const std::wstring& comspec, const std::wstring& tool,
                                      const std::wstring& udid, const std::wstring& destination);

} // namespace qb::win32
