#pragma once

// The command line that starts the backup tool through Windows' command interpreter. Plain text work,
// free of Qt and of Windows headers, so that it is built and checked on every system.
#include <string>

namespace qb {

// '"COMSPEC" /d /v:off /s /c ""TOOL" -u "UDID" backup "DESTINATION""', with "/" written as "\" in the
// three paths. /d skips the AutoRun commands, /v:off keeps "!" literal even where the registry turns
// delayed expansion on, /s strips the outer quotes. An empty COMSPEC stands for cmd.exe.
std::wstring backup_command_line(const std::wstring& comspec, const std::wstring& tool,
                                 const std::wstring& udid, const std::wstring& destination);

// Whether the command interpreter would change this text even inside double quotes: "%NAME%" expands
// and '"' ends the quotes. Such a path would name another folder.
bool changed_by_command_interpreter(const std::wstring& text);

} // namespace qb
