// The tools archive's entry-name check against Windows' own path rules: whatever the check lets
// through lands inside the extraction folder when Windows resolves it, and whatever Windows would
// resolve outside is refused.
#include "direct_backup/archive_entry.h"
#include "win32_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <windows.h>

namespace qb {
namespace {

// The folder joined with the name, as Windows resolves it.
std::wstring resolved(const std::wstring& folder, const std::string& name) {
    const std::wstring joined = folder + L"\\" + test::from_ansi(name);
    const DWORD needed = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(joined.c_str(), needed, full.data(), nullptr);
    full.resize(length);
    return full;
}

bool inside(const std::wstring& full, const std::wstring& folder) {
    std::wstring a = full;
    std::wstring b = folder;
    std::transform(a.begin(), a.end(), a.begin(), ::towlower);
    std::transform(b.begin(), b.end(), b.begin(), ::towlower);
    return a == b || a.rfind(b + L"\\", 0) == 0;
}

TEST(ArchiveEntry, NamesStayInsideTheFolderAsWindowsResolvesThem) {
    test::Workspace work;
    const std::wstring folder = work.folder(L"extract").wstring();
    const char* names[] = {
        "bin/idevicebackup2.exe",
        "bin\\lib.dll",
        "./a/../b.dll",
        "bin/",
        "a//b.dll",
        "a\\.\\b.dll",
        "../evil.dll",
        "..\\evil.dll",
        "a/../../evil.dll",
        "a\\..\\..\\evil.dll",
        "a/b/../../../evil",
        "/evil.dll",
        "\\evil.dll",
        "\\\\server\\share\\x",
        "C:evil.dll",
        "C:\\Windows\\evil.dll",
        "tool.exe:stream",
        "..",
        "a/..",
        ".",
    };
    for (const char* name : names) {
        const std::string path = archive_entry_path(name);
        const std::wstring windows = resolved(folder, name);
        if (!inside(windows, folder)) {
            EXPECT_EQ(path, "") << name << " resolves to " << test::to_ansi(windows);
        }
        if (path.empty()) {
            continue;
        }
        // What the extraction writes: the folder joined with the checked path.
        const std::wstring target = resolved(folder, path);
        EXPECT_TRUE(inside(target, folder)) << name << " -> " << path;
        EXPECT_TRUE(inside(windows, folder)) << name;
        if (path != "." && name[std::string_view(name).size() - 1] != '/') {
            const std::filesystem::path file(target);
            std::filesystem::create_directories(file.parent_path());
            HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(handle, INVALID_HANDLE_VALUE) << name;
            CloseHandle(handle);
            EXPECT_TRUE(test::same_file(target, windows))
                << name << ": the name and its checked path are one file";
        }
    }
}

} // namespace
} // namespace qb
