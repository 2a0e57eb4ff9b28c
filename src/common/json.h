#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <optional>

namespace qb {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(const QByteArray& bytes);

// Parses JSON bytes that are already known to be UTF-8, keeping the key order. Refuses (nullopt)
// anything that is not JSON or nests deeper than max_depth, so no later step has to recurse far.
std::optional<nlohmann::ordered_json> parse_json_bounded(const QByteArray& utf8, int max_depth = 32);

} // namespace qb
