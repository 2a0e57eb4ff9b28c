#pragma once

// Helpers of the Windows tests that run under Wine.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

// A fresh folder under the temporary folder, removed again at the end.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // root/relative, created with its parents.
    std::filesystem::path folder(const std::wstring& relative) const;

private:
    std::filesystem::path root_;
};

// The stand-in tool built beside the test programs.
std::filesystem::path stand_in_tool();

// The whole file, or absent when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// This process's environment with the given "NAME=value" entries added, as CreateProcessW takes it:
// each entry ended by a zero (the final zero is added by the launch).
std::wstring environment_with(const std::vector<std::wstring>& extra);

// The text in the system's ANSI code page, and back.
std::string to_ansi(const std::wstring& text);
std::wstring from_ansi(const std::string& text);

// Letters for the code-page cases, each a name that a file may carry: one that the system's ANSI code page
// holds and one it does not. Absent when there is none (a UTF-8 code page holds everything).
std::optional<std::wstring> letter_inside_code_page();
std::optional<std::wstring> letter_outside_code_page();

// Whether both paths name the same existing file or folder (same volume, same file index).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether this runs under Wine rather than on Windows itself.
bool under_wine();

} // namespace qb::test
