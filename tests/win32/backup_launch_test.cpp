// The backup tool's launch on Windows, run for real: the command interpreter line, the tool's paths in
// the ANSI code page, the job object and the handles the tool inherits. A stand-in with a narrow main
// plays the tool and reports what it received.
#include "direct_backup/backup_launch_win32.h"
#include "direct_backup/device_win32.h"
#include "win32_test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <windows.h>

namespace qb::win32 {
namespace {

namespace fs = std::filesystem;

constexpr unsigned long RUN_LIMIT_MS = 30000;
const std::wstring UDID = L"00008110-001A2B3C4D5E801E";
const std::wstring JOB_FOLDER = L"20250314-093015";

std::wstring comspec() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"COMSPEC", buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring(L"cmd.exe");
}

// The stand-in, copied into the folder under the real tool's name.
fs::path install_stand_in(const fs::path& folder) {
    const fs::path tool = folder / L"idevicebackup2.exe";
    fs::copy_file(test::stand_in_tool(), tool, fs::copy_options::overwrite_existing);
    return tool;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

struct Finished {
    std::optional<std::int32_t> exit_code; // absent: still running at the limit (then ended)
    std::string log;
};

// Starts the command line with its output going to a fresh log, as the program does, and waits for it.
Finished run_to_end(const std::wstring& command_line, const fs::path& working_dir, const fs::path& log_path,
                    const std::vector<std::wstring>& environment = {}) {
    Finished result;
    Handle log = open_append_log(log_path.wstring());
    if (log == nullptr) {
        ADD_FAILURE() << "the log could not be opened: " << error_code();
        return result;
    }
    JobProcess child;
    if (!launch_in_job(command_line, working_dir.wstring(), test::environment_with(environment), log,
                       child)) {
        ADD_FAILURE() << "the launch failed: Windows error " << error_code();
    } else if (job_wait(child, RUN_LIMIT_MS)) {
        std::int32_t code = -1;
        job_running(child, code);
        result.exit_code = code;
    }
    job_close(child);
    close_handle(log);
    for (const std::string& line : lines_of(test::read_file(log_path).value_or(""))) {
        result.log += line + "\n";
    }
    return result;
}

// What the stand-in wrote into the destination: its four arguments.
std::vector<std::string> received_in(const fs::path& destination) {
    return lines_of(test::read_file(destination / L"received.txt").value_or(""));
}

// A name Windows accepts for a file (the ANSI look-alike of a name may hold a "?").
bool valid_name(const std::wstring& name) {
    return name.find_first_of(L"<>:\"/\\|?*") == std::wstring::npos;
}

struct FolderCase {
    std::string name;
    std::wstring folder;
};

std::vector<FolderCase> folder_cases() {
    std::vector<FolderCase> cases = {
        {"spaces", L"My Backups"},
        {"ampersand", L"Tom & Jerry"},
        {"caret", L"up^down"},
        {"exclamation marks", L"Wow!QBVAR!"},
        {"parentheses", L"Backups (2025)"},
        {"all of them", L"A & B (^ !QBVAR! )"},
    };
    if (const std::optional<std::wstring> inside = test::letter_inside_code_page()) {
        cases.push_back({"a letter inside the ANSI code page", L"Ren" + *inside + L"e's backups"});
    }
    if (const std::optional<std::wstring> outside = test::letter_outside_code_page()) {
        cases.push_back({"a letter outside the ANSI code page", *outside + L"ukasz's backups"});
    }
    return cases;
}

TEST(BackupLaunch, ToolReachesItsFoldersWhateverTheirNames) {
    for (const FolderCase& c : folder_cases()) {
        SCOPED_TRACE(c.name);
        test::Workspace work;
        const fs::path tools = work.folder(L"tools " + c.folder);
        const fs::path tool = install_stand_in(tools);
        const fs::path destination = work.folder(c.folder + L"\\" + JOB_FOLDER);
        // Where a tool given look-alike letters would write: it must stay empty.
        const std::wstring look_alike_name = test::from_ansi(test::to_ansi(c.folder));
        const bool has_look_alike = look_alike_name != c.folder && valid_name(look_alike_name);
        const fs::path look_alike = work.root() / look_alike_name / JOB_FOLDER;
        if (has_look_alike) {
            fs::create_directories(look_alike);
        }

        const BackupToolCommand command =
            backup_tool_command(comspec(), tool.wstring(), UDID, destination.wstring());
        ASSERT_EQ(command.refusal, L"");
        const Finished run =
            run_to_end(command.command_line, tools, work.root() / L"tool.log", {L"QBVAR=expanded"});
        ASSERT_TRUE(run.exit_code) << "the stand-in did not end";
        EXPECT_EQ(*run.exit_code, 0) << run.log;

        EXPECT_FALSE(has_look_alike && fs::exists(look_alike / L"received.txt")) << "the look-alike folder";
        const std::vector<std::string> received = received_in(destination);
        ASSERT_EQ(received.size(), 4u) << "nothing arrived in the destination; the tool printed:\n"
                                       << run.log;
        EXPECT_EQ(received[0], "-u");
        EXPECT_EQ(test::from_ansi(received[1]), UDID);
        EXPECT_EQ(received[2], "backup");
        EXPECT_TRUE(test::same_file(test::from_ansi(received[3]), destination)) << received[3];
        if (fits_ansi_code_page(destination.wstring())) {
            EXPECT_EQ(test::from_ansi(received[3]), destination.wstring())
                << "a path that fits is given unchanged";
        }
        EXPECT_EQ(run.log, test::read_file(destination / L"received.txt").value_or(""))
            << "the tool's output";
    }
}

TEST(BackupLaunch, ExclamationMarksSurviveDelayedExpansion) {
    test::Workspace work;
    const fs::path tools = work.folder(L"tools");
    const fs::path tool = install_stand_in(tools);
    const fs::path destination = work.folder(L"Wow!QBVAR!\\" + JOB_FOLDER);
    const BackupToolCommand command =
        backup_tool_command(comspec(), tool.wstring(), UDID, destination.wstring());
    ASSERT_EQ(command.refusal, L"");

    // Windows turns delayed expansion on in every command interpreter when the registry value
    // "Command Processor\DelayedExpansion" is 1. Wine's interpreter ignores that value, so a /v:on ahead of
    // the program's own switches stands for it here: a later switch overrides it, as any switch overrides
    // the registry.
    std::wstring line = command.command_line;
    line.insert(line.find(L'"', 1) + 1, L" /v:on");
    const Finished run = run_to_end(line, tools, work.root() / L"tool.log", {L"QBVAR=expanded"});
    ASSERT_TRUE(run.exit_code);
    EXPECT_EQ(*run.exit_code, 0) << run.log;
    const std::vector<std::string> received = received_in(destination);
    ASSERT_EQ(received.size(), 4u) << run.log;
    EXPECT_EQ(test::from_ansi(received[3]), destination.wstring());
}

TEST(BackupLaunch, FoldersTheInterpreterWouldChangeAreRefusedByName) {
    struct Case {
        const char* name;
        std::wstring tool;
        std::wstring destination;
        std::wstring refusal_start; // names the folder that holds the sign
        std::wstring remedy;
    };
    const std::wstring tool =
        L"C:\\Users\\Ann\\AppData\\Local\\Quillbrook\\MobileBackup2\\tools\\idevicebackup2.exe";
    const std::wstring percent_tool =
        L"C:\\Users\\50%off\\AppData\\Local\\Quillbrook\\MobileBackup2\\tools\\idevicebackup2.exe";
    const std::vector<Case> cases = {
        {"percent sign in the backup folder", tool, L"C:\\Backups\\100%QBVAR%\\20250314-093015",
         L"The backup folder C:\\Backups\\100%QBVAR%\\20250314-093015 contains a percent sign",
         L"choose another backup save location."},
        {"double quote in the backup folder", tool, L"C:/Backups/say \"hi\"/20250314-093015",
         L"The backup folder C:\\Backups\\say \"hi\"\\20250314-093015 contains a percent sign",
         L"choose another backup save location."},
        {"percent sign in the tools folder", percent_tool, L"C:\\Backups\\20250314-093015",
         L"The device tools folder C:\\Users\\50%off\\AppData\\Local\\Quillbrook\\MobileBackup2\\tools "
         L"contains",
         L"make the backup with Apple Devices or iTunes instead."},
    };
    for (const Case& c : cases) {
        const BackupToolCommand command = backup_tool_command(comspec(), c.tool, UDID, c.destination);
        EXPECT_EQ(command.command_line, L"") << c.name;
        EXPECT_EQ(command.refusal.substr(0, c.refusal_start.size()), c.refusal_start) << c.name;
        EXPECT_NE(command.refusal.find(c.remedy), std::wstring::npos) << c.name;
    }
}

TEST(BackupLaunch, LettersOutsideTheCodePageNeedAShortName) {
    const std::optional<std::wstring> outside = test::letter_outside_code_page();
    if (!outside) {
        GTEST_SKIP() << "the ANSI code page holds every letter (UTF-8)";
    }
    test::Workspace work;
    const fs::path folder = work.root() / (*outside + L"ukasz") / JOB_FOLDER;

    // A folder that does not exist yet has no short name: refused, by name.
    EXPECT_EQ(ansi_reachable_path(folder.wstring()), std::nullopt);
    const LaunchPath refused = backup_launch_folder(folder.wstring(), LaunchFolder::backup);
    EXPECT_EQ(refused.path, L"");
    const std::wstring start = L"The backup tool cannot reach the backup folder " + folder.wstring() + L":";
    EXPECT_EQ(refused.refusal.substr(0, start.size()), start);

    // Once it exists its short name serves, and only the name that does not fit is replaced.
    fs::create_directories(folder);
    const std::optional<std::wstring> reachable = ansi_reachable_path(folder.wstring());
    ASSERT_TRUE(reachable);
    EXPECT_TRUE(fits_ansi_code_page(*reachable)) << test::to_ansi(*reachable);
    EXPECT_TRUE(test::same_file(*reachable, folder));
    EXPECT_EQ(fs::path(*reachable).filename(), JOB_FOLDER);
    if (fits_ansi_code_page(work.root().wstring())) {
        EXPECT_EQ(reachable->substr(0, work.root().wstring().size()), work.root().wstring());
    }
}

TEST(BackupLaunch, CancelEndsTheToolAndTheProcessItStarted) {
    test::Workspace work;
    const fs::path tools = work.folder(L"tools");
    const fs::path tool = install_stand_in(tools);
    const fs::path destination = work.folder(L"Backups\\" + JOB_FOLDER);
    const BackupToolCommand command =
        backup_tool_command(comspec(), tool.wstring(), L"HOLD", destination.wstring());
    ASSERT_EQ(command.refusal, L"");
    Handle log = open_append_log((work.root() / L"tool.log").wstring());
    ASSERT_NE(log, nullptr);
    JobProcess child;
    ASSERT_TRUE(launch_in_job(command.command_line, tools.wstring(), test::environment_with({}), log, child));

    // The stand-in names itself and the process it started once both run.
    std::optional<std::string> pids;
    std::int32_t code = 0;
    for (const ULONGLONG deadline = GetTickCount64() + RUN_LIMIT_MS; !pids && GetTickCount64() < deadline;) {
        pids = test::read_file(destination / L"pids.txt");
        if (!pids && !job_running(child, code)) {
            break;
        }
        Sleep(20);
    }
    ASSERT_TRUE(pids) << test::read_file(work.root() / L"tool.log").value_or("");
    unsigned long tool_pid = 0;
    unsigned long its_child_pid = 0;
    ASSERT_EQ(std::sscanf(pids->c_str(), "%lu %lu", &tool_pid, &its_child_pid), 2);
    HANDLE tool_process = OpenProcess(SYNCHRONIZE, FALSE, tool_pid);
    HANDLE its_child = OpenProcess(SYNCHRONIZE, FALSE, its_child_pid);
    ASSERT_NE(tool_process, nullptr);
    ASSERT_NE(its_child, nullptr);
    EXPECT_TRUE(job_running(child, code)) << "the interpreter waits for the tool";

    job_terminate(child);
    EXPECT_EQ(WaitForSingleObject(tool_process, RUN_LIMIT_MS), WAIT_OBJECT_0) << "the tool still runs";
    EXPECT_EQ(WaitForSingleObject(its_child, RUN_LIMIT_MS), WAIT_OBJECT_0)
        << "the tool's own child still runs";
    EXPECT_TRUE(job_wait(child, RUN_LIMIT_MS));
    EXPECT_FALSE(job_running(child, code));
    EXPECT_EQ(code, 1);
    CloseHandle(tool_process);
    CloseHandle(its_child);
    job_close(child);
    close_handle(log);
}

TEST(BackupLaunch, OnlyTheNullDeviceAndTheLogReachTheTool) {
    test::Workspace work;
    const fs::path tools = work.folder(L"tools");
    const fs::path tool = install_stand_in(tools);
    const fs::path destination = work.folder(L"Backups\\" + JOB_FOLDER);
    // A handle some other part of the program left inheritable.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const fs::path leak_file = work.root() / L"leak.txt";
    HANDLE leak = CreateFileW(leak_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(leak, INVALID_HANDLE_VALUE);
    wchar_t id[40];
    std::swprintf(id, 40, L"LEAK-%llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(leak)));

    const BackupToolCommand command =
        backup_tool_command(comspec(), tool.wstring(), id, destination.wstring());
    ASSERT_EQ(command.refusal, L"");
    const Finished run = run_to_end(command.command_line, tools, work.root() / L"tool.log");
    CloseHandle(leak);
    ASSERT_TRUE(run.exit_code);
    EXPECT_EQ(*run.exit_code, 0) << run.log;
    EXPECT_EQ(test::read_file(leak_file), std::optional<std::string>("")) << "the handle reached the tool";
    EXPECT_NE(run.log.find("LEAK-"), std::string::npos) << "the log reaches it: " << run.log;
}

} // namespace
} // namespace qb::win32
