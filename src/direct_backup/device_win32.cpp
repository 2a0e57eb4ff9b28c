// Win32 calls of the device layer. No Qt here.
#include "direct_backup/device_win32.h"

// clang-format off
#include <windows.h>
#include <shellapi.h> // after windows.h, which it needs
// clang-format on

#include <initializer_list>
#include <vector>

namespace qb::win32 {
namespace {

// An inheritable handle: the only kind a child can be given.
HANDLE open_null_input() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.bInheritHandle = TRUE;
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Closes the handles it holds, keeping the thread's last error for the caller.
void close_keeping_error(std::initializer_list<HANDLE> handles) {
    const DWORD failure = GetLastError();
    for (HANDLE handle : handles) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    SetLastError(failure);
}

// The attribute list that limits what a child inherits to the handles given, whatever else this process
// holds inheritable (a child started elsewhere at the same moment, a library's handles): without it
// CreateProcessW hands the tool every inheritable handle for as long as it runs.
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            release();
        }
    }
    ~InheritOnly() { release(); }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    // Null when the list could not be made; GetLastError says why.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    void release() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }

    std::vector<HANDLE> handles_; // read by CreateProcessW: kept alive with the list
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the command line suspended, hidden and without a console, inheriting nothing but its three
// standard handles (input, and output and error both to `output`).
bool create_suspended(const std::wstring& command_line, const std::wstring& working_dir,
                      const std::wstring& environment_block, HANDLE input, HANDLE output,
                      PROCESS_INFORMATION& started) {
    const InheritOnly inherit({input, output});
    if (inherit.list() == nullptr) {
        return false;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input;
    si.StartupInfo.hStdOutput = output;
    si.StartupInfo.hStdError = output;
    si.lpAttributeList = inherit.list();
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    hide_child_window(&si.StartupInfo, &flags);

    std::vector<wchar_t> command(command_line.begin(), command_line.end());
    command.push_back(L'\0');
    std::vector<wchar_t> environment(environment_block.begin(), environment_block.end());
    environment.push_back(L'\0');
    environment.push_back(L'\0');
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                          working_dir.empty() ? nullptr : working_dir.c_str(), &si.StartupInfo,
                          &started) != FALSE;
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
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, whoever else writes. Not
    // inheritable: only the tool gets a copy (launch_in_job), no other child of this program.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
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
        close_keeping_error({job});
        return false;
    }
    // The child's own inheritable copies, closed here once it has them.
    HANDLE null_input = open_null_input();
    HANDLE output = null_input == INVALID_HANDLE_VALUE ? nullptr : inheritable_copy(static_cast<HANDLE>(log));
    PROCESS_INFORMATION pi{};
    if (output == nullptr ||
        !create_suspended(command_line, working_dir, environment_block, null_input, output, pi)) {
        close_keeping_error({null_input, output, job});
        return false;
    }
    close_keeping_error({null_input, output});
    // Into the job before it runs a single instruction, so nothing it starts can escape.
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        TerminateProcess(pi.hProcess, 1);
        close_keeping_error({pi.hThread, pi.hProcess, job});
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
