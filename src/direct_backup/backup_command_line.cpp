/*
 * Assembles the command-interpreter line that runs the backup tool, and tests text for characters
 * the interpreter would alter.
 */
#include "direct_backup/backup_command_line.h"

#include <algorithm>

namespace qb {
namespace {

std::wstring quoted_windows_path(std::wstring path) {
    // Quotes already inside the path are left as they are; changed_by_command_interpreter is what
    // reports them.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return L'"' + path + L'"';
}

} // namespace

std::wstring backup_command_line(const std::wstring& comspec, const std::wstring& tool,
                                 const std::wstring& udid, const std::wstring& destination) {
    // The udid is quoted but not slash-converted, unlike the three paths.
    return quoted_windows_path(comspec.empty() ? std::wstring(L"cmd.exe") : comspec) +
           L" /d /v:off /s /c \"" + quoted_windows_path(tool) + L" -u \"" + udid + L"\" backup " +
           quoted_windows_path(destination) + L'"';
}

bool changed_by_command_interpreter(const std::wstring& text) {
    return text.find_first_of(L"%\"") != std::wstring::npos;
}

} // namespace qb
