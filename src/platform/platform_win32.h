#pragma once

// Thin Win32 calls, free of Qt so that they can be checked with a plain MinGW cross compile.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qb::win32 {

// GetDriveTypeW for a root such as L"C:\\".
int drive_type(const std::wstring& root);

std::int64_t current_pid();

// Runs "tasklist.exe /FI "PID eq <pid>" /NH" without a console window for at most timeout_ms.
// Returns false with started=false when the tool could not be started or did not finish in time.
struct TasklistResult {
    bool started = false;
    unsigned long exit_code = 0;
    std::string output;
};
TasklistResult run_tasklist(std::int64_t pid, unsigned long timeout_ms);

// Writes the prompt to the console and reads one line from it with echo switched off (and restored),
// keeping at most max_chars characters. False when standard input is not a console or reading failed.
bool read_console_secret(const std::wstring& prompt, std::size_t max_chars, std::wstring& line);

} // namespace qb::win32
