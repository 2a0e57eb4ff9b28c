#pragma once

#include "backup/discovery.h"

#include <QString>
#include <nlohmann/json.hpp>

// The JSON forms shared by the commands' --json output, with the engine's field names.
namespace qb::cli {

nlohmann::ordered_json backup_json(const BackupInfo& backup);

// Two-space indented text; invalid UTF-8 (never expected) is replaced rather than thrown about.
QString json_text(const nlohmann::ordered_json& value);

} // namespace qb::cli
