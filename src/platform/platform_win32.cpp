// Win32 calls of the Windows backend. No Qt here.
#include "platform/platform_win32.h"

#include <vector>
#include <windows.h>

namespace qb::win32 {
namespace {

// Reads whatever the pipe holds now, without blocking.
void drain_pipe(HANDLE pipe, std::string& output) {
    // PeekNamedPipe reports how many bytes are waiting without taking them, and the loop reads
    // only while that count is above zero, so ReadFile is never called on an empty pipe. A failed
    // peek also ends the loop.
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD got = 0;
        // A failed read or a zero-byte read ends the drain, and whatever was already appended
        // stays in output.
        if (!ReadFile(pipe, chunk, sizeof(chunk), &got, nullptr) || got == 0) {
            break;
        }
        // Bytes are appended as they arrive, and the caller decides how to decode them.
        output.append(chunk, got);
    }
}

} // namespace

int drive_type(const std::wstring& root) {
    return static_cast<int>(GetDriveTypeW(root.c_str()));
}

std::int64_t current_pid() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

// Both early returns below leave started false, exit_code 0 and output empty.
TasklistResult run_tasklist(std::int64_t pid, unsigned long timeout_ms) {
    TasklistResult result;
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    // The handles must be inheritable so that the child can receive the pipe's write end as its
    // standard output.
    sa.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
        return result;
    }
    // Only the read end is made non-inheritable, so the child gets the write end alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = L"tasklist.exe /FI \"PID eq " + std::to_wstring(pid) + L"\" /NH";
    // CreateProcessW may write into its command-line argument, so it gets this writable,
    // null-terminated copy rather than command.c_str().
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = write_end;
    // Standard error shares the pipe, so any error text from the tool also lands in output.
    si.hStdError = write_end;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &si, &pi);
    // The parent drops its own write end on both paths. Once the child exits, no writer is left on
    // the pipe.
    CloseHandle(write_end);
    if (!ok) {
        CloseHandle(read_end);
        return result;
    }

    // tasklist's answer is a line or two; read it all while waiting so the pipe never fills up.
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    bool finished = false;
    for (;;) {
        drain_pipe(read_end, result.output);
        // Each pass waits at most 50 ms for the process to exit, so the pipe is drained at least
        // that often. A timeout_ms of 5000 gives roughly a hundred passes before the deadline
        // check stops the loop.
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
            finished = true;
            break;
        }
        if (GetTickCount64() >= deadline) {
            break;
        }
    }
    // A last drain after exit catches output written between the previous drain and the exit.
    if (finished) {
        drain_pipe(read_end, result.output);
        // Starting at 1 means a failed GetExitCodeProcess reads as a nonzero exit.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exit_code = code;
        result.started = true;
    } else {
        // On timeout the child is killed and started stays false, though output may already hold
        // partial text.
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(read_end);
    return result;
}

// Returns false without touching the console mode when standard input is not a console.
bool read_console_secret(const std::wstring& prompt, std::size_t max_chars, std::wstring& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved_mode = 0;
    // GetConsoleMode both tests for a console and saves the mode that is restored before
    // returning.
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved_mode)) {
        return false; // redirected input: there is nobody to ask
    }
    // The console itself, whatever standard error has been redirected to.
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    // If the console output cannot be opened, the prompt is skipped but reading still goes ahead.
    if (out != INVALID_HANDLE_VALUE) {
        WriteConsoleW(out, prompt.c_str(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    }
    // Echo is cleared while line and processed input are set, so ReadConsoleW returns only after
    // Enter and shows nothing as it is typed. All other mode bits are kept.
    SetConsoleMode(in, (saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                           ENABLE_PROCESSED_INPUT);
    bool ended = false;
    bool ok = true;
    wchar_t buffer[256];
    // A line longer than the 256-character buffer arrives over several reads. The loop goes on
    // until it sees the newline.
    while (!ended) {
        DWORD got = 0;
        if (!ReadConsoleW(in, buffer, static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0])), &got,
                          nullptr) ||
            got == 0) {
            ok = false;
            break;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == L'\n') {
                ended = true;
                break;
            }
            // Carriage returns are dropped. Characters past max_chars are still read but
            // discarded, so the whole line is consumed. With max_chars 3, typing abcde and Enter
            // leaves abc.
            if (buffer[i] != L'\r' && line.size() < max_chars) {
                line.push_back(buffer[i]);
            }
        }
    }
    // The raw input buffer is wiped on both the success and failure paths.
    SecureZeroMemory(buffer, sizeof(buffer));
    SetConsoleMode(in, saved_mode);
    if (out != INVALID_HANDLE_VALUE) {
        // Echo was off, so the user's Enter never moved the cursor. This writes the line break
        // instead.
        WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
        CloseHandle(out);
    }
    if (!ok) {
        // On failure, any partial input is zeroed before it is cleared.
        SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
        line.clear();
    }
    return ok;
}

} // namespace qb::win32
