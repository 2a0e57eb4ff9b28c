// Win32 calls of the device layer. No Qt here.
#include "direct_backup/device_win32.h"

// clang-format off
#include <windows.h>
#include <shellapi.h> // after windows.h, which it needs
// clang-format on

#include <vector>

namespace qb::win32 {
namespace {

HANDLE open_null_input() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.bInheritHandle = TRUE;
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

void hide_child_window(void* startup_info_w, unsigned long* creation_flags) {
    auto* info = static_cast<STARTUPINFOW*>(startup_info_w);
    if (info != nullptr) {
        info->dwFlags |= STARTF_USESHOWWINDOW;
        info->wShowWindow = SW_HIDE;
    }
    if (creation_flags != nullptr) {
        *creation_flags |= CREATE_NO_WINDOW;
    }
}

bool set_thread_execution_state(std::uint32_t flags) {
    return SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)) != 0;
}

std::intptr_t shell_execute_runas(const std::wstring& file, const std::wstring& parameters) {
    SetLastError(ERROR_SUCCESS);
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr, SW_HIDE);
    const auto value = reinterpret_cast<std::intptr_t>(result);
    if (value == 0 && GetLastError() != ERROR_SUCCESS) {
        return -1; // out of memory or resources: no request was made
    }
    return value;
}

Handle open_append_log(const std::wstring& path) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.bInheritHandle = TRUE;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, whoever else writes.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void close_handle(Handle handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
    }
}

void flush_handle(Handle handle) {
    if (handle != nullptr) {
        FlushFileBuffers(handle);
    }
}

std::uint32_t error_code() {
    return GetLastError();
}

std::wstring error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
            text.pop_back();
        }
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    if (text.empty()) {
        text = L"Windows error " + std::to_wstring(code);
    }
    return text;
}

bool launch_in_job(const std::wstring& command_line, const std::wstring& working_dir,
                   const std::wstring& environment_block, Handle log, JobProcess& started) {
    started = JobProcess{};
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        const DWORD failure = GetLastError();
        CloseHandle(job);
        SetLastError(failure);
        return false;
    }
    HANDLE null_input = open_null_input();
    if (null_input == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        CloseHandle(job);
        SetLastError(failure);
        return false;
    }

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_input;
    si.hStdOutput = static_cast<HANDLE>(log);
    si.hStdError = static_cast<HANDLE>(log);
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    hide_child_window(&si, &flags);

    std::vector<wchar_t> command(command_line.begin(), command_line.end());
    command.push_back(L'\0');
    std::vector<wchar_t> environment(environment_block.begin(), environment_block.end());
    environment.push_back(L'\0');
    environment.push_back(L'\0');

    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                                   working_dir.empty() ? nullptr : working_dir.c_str(), &si, &pi);
    const DWORD start_failure = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(null_input);
    if (!ok) {
        CloseHandle(job);
        SetLastError(start_failure);
        return false;
    }
    // Into the job before it runs a single instruction, so nothing it starts can escape.
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        const DWORD failure = GetLastError();
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        CloseHandle(job);
        SetLastError(failure);
        return false;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    started.process = pi.hProcess;
    started.job = job;
    started.pid = pi.dwProcessId;
    return true;
}

bool job_running(const JobProcess& child, std::int32_t& exit_code) {
    if (child.process == nullptr) {
        return false;
    }
    if (WaitForSingleObject(static_cast<HANDLE>(child.process), 0) == WAIT_TIMEOUT) {
        return true;
    }
    DWORD code = 1;
    GetExitCodeProcess(static_cast<HANDLE>(child.process), &code);
    exit_code = static_cast<std::int32_t>(code);
    return false;
}

bool job_wait(const JobProcess& child, unsigned long timeout_ms) {
    if (child.process == nullptr) {
        return true;
    }
    return WaitForSingleObject(static_cast<HANDLE>(child.process), timeout_ms) != WAIT_TIMEOUT;
}

void job_terminate(const JobProcess& child) {
    if (child.job != nullptr) {
        TerminateJobObject(static_cast<HANDLE>(child.job), 1);
    }
}

void job_close(JobProcess& child) {
    close_handle(child.process);
    close_handle(child.job);
    child = JobProcess{};
}

} // namespace qb::win32
