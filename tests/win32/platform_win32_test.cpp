// The platform layer's Win32 calls, run for real.
#include "platform/platform_win32.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace qb::win32 {
namespace {

// A drive letter that names no drive on this system, or absent.
std::wstring unused_drive_root() {
    const DWORD used = GetLogicalDrives();
    for (int letter = 'Z'; letter >= 'D'; --letter) {
        if ((used & (1u << (letter - 'A'))) == 0) {
            return std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
        }
    }
    return {};
}

TEST(PlatformWin32, DriveTypes) {
    wchar_t windows_folder[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windows_folder, MAX_PATH), 2u);
    const std::wstring system_root = std::wstring(windows_folder, 2) + L"\\";
    EXPECT_EQ(drive_type(system_root), DRIVE_FIXED) << "the drive Windows itself lives on";

    const std::wstring unused = unused_drive_root();
    ASSERT_FALSE(unused.empty());
    EXPECT_EQ(drive_type(unused), DRIVE_NO_ROOT_DIR) << "a letter without a drive";
}

TEST(PlatformWin32, TasklistRunsAndEnds) {
    const TasklistResult result = run_tasklist(current_pid(), 20000);
    ASSERT_TRUE(result.started) << "tasklist.exe could not be run or did not end in time";
    EXPECT_EQ(result.exit_code, 0u);
    // Wine's tasklist prints nothing; Windows' lists this very process.
    if (!test::under_wine()) {
        EXPECT_NE(result.output.find(std::to_string(current_pid())), std::string::npos) << result.output;
    }
}

TEST(PlatformWin32, SecretPromptNeedsAConsole) {
    // Standard input from the null device: there is nobody to ask, and nothing is read.
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(null_input, INVALID_HANDLE_VALUE);
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, null_input);
    std::wstring line = L"left over";
    const bool read = read_console_secret(L"Password: ", 64, line);
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(null_input);
    EXPECT_FALSE(read);
    EXPECT_TRUE(line.empty());
}

} // namespace
} // namespace qb::win32
