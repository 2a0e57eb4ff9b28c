// Win32 side of the backup tool's paths. No Qt here.
#include "direct_backup/backup_launch_win32.h"

#include "direct_backup/backup_command_line.h"

#include <algorithm>
#include <vector>
#include <windows.h>

namespace qb::win32 {
namespace {

std::wstring windows_separators(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// The last name of a path ("C:\a\b" gives "b").
std::wstring last_name(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The short name Windows keeps for the last name of an existing path, or absent.
std::optional<std::wstring> short_name(const std::wstring& path) {
    const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    return last_name(std::wstring(buffer.data(), length));
}

enum class Problem { interpreter, code_page };

// One sentence naming the folder, what is wrong with it and what to do.
std::wstring refusal(const std::wstring& folder, LaunchFolder which, Problem problem) {
    const bool tools = which == LaunchFolder::tools;
    const std::wstring named = (tools ? L"device tools folder " : L"backup folder ") + folder;
    const std::wstring remedy = tools ? L"make the backup with Apple Devices or iTunes instead"
                                      : L"choose another backup save location";
    if (problem == Problem::interpreter) {
        return L"The " + named + L" contains a percent sign or a double quote, which Windows' command " +
               L"interpreter would change, so the backup tool cannot be given it; " + remedy + L".";
    }
    return L"The backup tool cannot reach the " + named + L": its path holds letters outside this PC's " +
           L"language for non-Unicode programs and Windows keeps no short name for it; " + remedy +
           L", or change the language for non-Unicode programs in Windows' region settings.";
}

} // namespace

bool fits_ansi_code_page(const std::wstring& text) {
    if (text.empty()) {
        return true;
    }
    const UINT code_page = GetACP();
    if (code_page == CP_UTF8) {
        return true; // every character has a UTF-8 form
    }
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    return length > 0 && !lossy;
}

std::optional<std::wstring> ansi_reachable_path(const std::wstring& path) {
    const std::wstring native = windows_separators(path);
    if (fits_ansi_code_page(native)) {
        return native;
    }
    // Name by name: in "C:\Users\Łukasz\Backups" only "Łukasz" gives way to its short name, the names
    // that fit are kept so that the tool log still reads naturally.
    std::wstring reachable;
    std::wstring walked;
    std::size_t start = 0;
    while (start <= native.size()) {
        const std::size_t end = std::min(native.find(L'\\', start), native.size());
        const std::wstring name = native.substr(start, end - start);
        walked += name;
        if (fits_ansi_code_page(name)) {
            reachable += name;
        } else {
            const std::optional<std::wstring> short_form = short_name(walked);
            if (!short_form || !fits_ansi_code_page(*short_form)) {
                return std::nullopt;
            }
            reachable += *short_form;
        }
        if (end < native.size()) {
            walked += L'\\';
            reachable += L'\\';
        }
        start = end + 1;
    }
    return reachable;
}

LaunchPath backup_launch_folder(const std::wstring& folder, LaunchFolder which) {
    const std::wstring native = windows_separators(folder);
    if (changed_by_command_interpreter(native)) {
        return {{}, refusal(native, which, Problem::interpreter)};
    }
    std::optional<std::wstring> reachable = ansi_reachable_path(native);
    if (!reachable) {
        return {{}, refusal(native, which, Problem::code_page)};
    }
    return {std::move(*reachable), {}};
}

BackupToolCommand backup_tool_command(const std::wstring& comspec, const std::wstring& tool,
                                      const std::wstring& udid, const std::wstring& destination) {
    const std::wstring native_tool = windows_separators(tool);
    const std::size_t cut = native_tool.find_last_of(L'\\');
    const std::wstring tool_folder = cut == std::wstring::npos ? std::wstring() : native_tool.substr(0, cut);
    const LaunchPath tools = backup_launch_folder(tool_folder, LaunchFolder::tools);
    if (!tools.refusal.empty()) {
        return {{}, tools.refusal};
    }
    const LaunchPath backup = backup_launch_folder(destination, LaunchFolder::backup);
    if (!backup.refusal.empty()) {
        return {{}, backup.refusal};
    }
    const std::wstring reachable_tool =
        tools.path.empty() ? native_tool : tools.path + L'\\' + last_name(native_tool);
    return {backup_command_line(comspec, reachable_tool, udid, backup.path), {}};
}

} // namespace qb::win32
