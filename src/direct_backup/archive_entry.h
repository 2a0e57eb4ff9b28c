#pragma once

// Where a name inside the device-tools archive lands in the extraction folder. Plain text work, free of
// Qt and of Windows headers, so that the windows preset also checks it against Windows' own path rules.
#include <string>
#include <string_view>

namespace qb {

// The entry name (UTF-8) as a "/"-separated path inside the extraction folder ("bin/x.dll"), "." for
// the folder itself, or empty when it would land outside it: an absolute name, a drive or stream name
// (any ":"), a zero byte, or ".." parts that climb out. "\" counts as a separator, as on Windows.
std::string archive_entry_path(std::string_view name);

} // namespace qb
