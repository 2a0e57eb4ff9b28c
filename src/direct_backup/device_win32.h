#pragma once

// Win32 calls of the device layer. No Qt here, so that a plain MinGW cross compile can check them.
#include <cstdint>
#include <string>

namespace qb::win32 {

// Makes a child start hidden and without a console: STARTF_USESHOWWINDOW with SW_HIDE in its
// STARTUPINFOW, CREATE_NO_WINDOW in its creation flags.
void hide_child_window(void* startup_info_w, unsigned long* creation_flags);

// SetThreadExecutionState; true when Windows accepted the call.
bool set_thread_execution_state(std::uint32_t flags);

// ShellExecuteW with the verb "runas", no owner window, no working folder, window hidden. The
// returned value is above 32 when Windows accepted the request; -1 when it could not be made.
std::intptr_t shell_execute_runas(const std::wstring& file, const std::wstring& parameters);

// An open handle (a HANDLE), or null.
using Handle = void*;

// Opens a log file for appending raw bytes (created when missing), not inheritable, readable by others
// while it is open. Null on failure; error_code() then says why.
Handle open_append_log(const std::wstring& path);
void close_handle(Handle handle);
void flush_handle(Handle handle);

// The last Win32 error of this thread and its system text.
std::uint32_t error_code();
std::wstring error_text(std::uint32_t code);

// A process started inside its own job object. Closing or terminating the job ends the process and
// everything it started, which ending the process alone would not do for a command interpreter.
struct JobProcess {
    Handle process = nullptr;
    Handle job = nullptr;
    std::uint32_t pid = 0;
};

// Starts command_line hidden, without a console, with the given Unicode environment block (names
// sorted, each "name=value" ended by a zero, the block ended by another zero), standard input from the
// null device and standard output and error both written to log. The child inherits these two handles
// and no other, however many this process holds inheritable. Returns false with error_code() set when
// anything fails; nothing is left running then.
bool launch_in_job(const std::wstring& command_line, const std::wstring& working_dir,
                   const std::wstring& environment_block, Handle log, JobProcess& started);

// Whether the process still runs; when it has ended, exit_code receives its 32-bit exit code.
bool job_running(const JobProcess& child, std::int32_t& exit_code);
// Waits up to timeout_ms for the process to end; true when it has.
bool job_wait(const JobProcess& child, unsigned long timeout_ms);
// Ends every process of the job at once.
void job_terminate(const JobProcess& child);
// Releases the handles; a job still holding processes ends them.
void job_close(JobProcess& child);

} // namespace qb::win32
