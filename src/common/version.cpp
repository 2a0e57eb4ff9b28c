/*
 * Turns version text into up to four numbers and compares two versions by those lists.
 * version_tuple skips every non-digit and reads each run of digits as one number, so "10.2" gives
 * 10, 2 and is newer than "9.12", which gives 9, 12.
 */
#include "common/version.h"

#include <algorithm>
#include <limits>

namespace qb {

std::vector<quint64> version_tuple(const QString& version) {
    std::vector<quint64> parts;
    qsizetype pos = 0;
    while (pos < version.size() && parts.size() < 4) {
        if (version.at(pos).unicode() < '0' || version.at(pos).unicode() > '9') {
            ++pos;
            continue;
        }
        quint64 value = 0;
        // Once value passes max / 16 it is pinned at the maximum, which stays above the cap; at or
        // below the cap, value * 10 + 9 cannot overflow.
        constexpr quint64 cap = std::numeric_limits<quint64>::max() / 16;
        while (pos < version.size() && version.at(pos).unicode() >= '0' && version.at(pos).unicode() <= '9') {
            value = value > cap ? std::numeric_limits<quint64>::max()
                                : value * 10 + (version.at(pos).unicode() - '0');
            ++pos;
        }
        parts.push_back(value);
    }
    if (parts.empty()) {
        parts.push_back(0);
    }
    return parts;
}

int compare_versions(const QString& a, const QString& b) {
    const auto left = version_tuple(a);
    const auto right = version_tuple(b);
    // Two one-way comparisons give the three-way result; equal lists, such as those of "v1.2" and
    // "1.2", fail both.
    if (std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end())) {
        return -1;
    }
    if (std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end())) {
        return 1;
    }
    return 0;
}

} // namespace qb
