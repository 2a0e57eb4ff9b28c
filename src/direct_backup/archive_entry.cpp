/*
 * Turns an archive entry name into a relative path by splitting on both separators and resolving
 * "." and ".." against the parts kept so far.
 */
#include "direct_backup/archive_entry.h"

#include <algorithm>
#include <vector>

namespace qb {

std::string archive_entry_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' ||
        name.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
        return {};
    }
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // The "<=" takes the part after the last separator too. For "a/b", the parts are "a" and then
    // "b", and start reaches 4, which ends the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        // Empty parts from doubled or trailing separators are dropped, so "a//b/" gives "a/b".
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // "a/../b" gives "b", while "a/../.." climbs out and gives empty.
            if (kept.empty()) {
                return {};
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    // For example, "./" or "a/.." lands on the folder itself.
    if (kept.empty()) {
        return ".";
    }
    std::string path(kept.front());
    for (std::size_t i = 1; i < kept.size(); ++i) {
        path += '/';
        path += kept[i];
    }
    return path;
}

} // namespace qb
