#include "win32_test_support.h"

#include <fstream>
#include <iterator>
#include <windows.h>

namespace qb::test {
namespace {

std::filesystem::path module_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

// Whether the letter makes the round trip through the ANSI code page unchanged, by the code page's own
// tables rather than the checks under test.
bool round_trips(const std::wstring& letter) {
    return from_ansi(to_ansi(letter)) == letter;
}

HANDLE open_for_identity(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

Workspace::Workspace() {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            (L"qb-win32-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
}

Workspace::~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path Workspace::folder(const std::wstring& relative) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
}

std::filesystem::path stand_in_tool() {
    return module_folder() / L"qb_stand_in_tool.exe";
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring environment_with(const std::vector<std::wstring>& extra) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        block += entry;
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
    for (const std::wstring& entry : extra) {
        block += entry;
        block.push_back(L'\0');
    }
    return block;
}

std::string to_ansi(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring from_ansi(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, result.data(), length);
    return result;
}

std::optional<std::wstring> letter_inside_code_page() {
    for (const wchar_t* letter : {L"\u00e9", L"\u00fc", L"\u0436", L"\u03b1", L"\u30a2"}) {
        if (round_trips(letter)) {
            return std::wstring(letter);
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> letter_outside_code_page() {
    for (const wchar_t* letter : {L"\u0141", L"\u0436", L"\u0642", L"\u30a2", L"\u00e9"}) {
        if (!round_trips(letter)) {
            return std::wstring(letter);
        }
    }
    return std::nullopt;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    HANDLE first = open_for_identity(a);
    HANDLE second = open_for_identity(b);
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    const bool same = first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE &&
                      GetFileInformationByHandle(first, &one) && GetFileInformationByHandle(second, &two) &&
                      one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
                      one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
    if (first != INVALID_HANDLE_VALUE) {
        CloseHandle(first);
    }
    if (second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
    }
    return same;
}

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace qb::test
