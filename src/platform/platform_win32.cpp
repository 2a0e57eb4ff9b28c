// Win32 calls of the Windows backend. No Qt here.
#include "platform/platform_win32.h"

#include <vector>
#include <windows.h>

namespace qb::win32 {
namespace {

// Reads whatever the pipe holds now, without blocking.
void drain_pipe(HANDLE pipe, std::string& output) {
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, sizeof(chunk), &got, nullptr) || got == 0) {
            break;
        }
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

TasklistResult run_tasklist(std::int64_t pid, unsigned long timeout_ms) {
    TasklistResult result;
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
        return result;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = L"tasklist.exe /FI \"PID eq " + std::to_wstring(pid) + L"\" /NH";
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &si, &pi);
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
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
            finished = true;
            break;
        }
        if (GetTickCount64() >= deadline) {
            break;
        }
    }
    if (finished) {
        drain_pipe(read_end, result.output);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exit_code = code;
        result.started = true;
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(read_end);
    return result;
}

} // namespace qb::win32
