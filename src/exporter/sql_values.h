#pragma once

// Reading stored values of the Messages database. Its columns hold whatever the phone (or a damaged
// file) put there, so every reader states what it accepts instead of trusting the declared type.

#include "common/sqlite.h"

#include <QString>
#include <optional>

namespace qb::sql_values {

// Text of a column: absent for NULL; numbers as their decimal text; binary values as UTF-8.
std::optional<QString> text(const SqliteStatement& row, int column);

// A whole number: integers as they are, reals truncated when finite and in range, text holding an
// integer; absent for NULL and anything else.
std::optional<qint64> whole_number(const SqliteStatement& row, int column);

} // namespace qb::sql_values
