/*
 * Reads one column of a row by the type SQLite stored, not the declared one, turning anything
 * unusable into an empty optional.
 */
#include "exporter/sql_values.h"

#include "common/text.h"

#include <cmath>
#include <sqlite3.h>

namespace qb::sql_values {

std::optional<QString> text(const SqliteStatement& row, int column) {
    switch (sqlite3_column_type(row.handle(), column)) {
    case SQLITE_NULL:
        return std::nullopt;
    default:
        return row.text(column);
    }
}

std::optional<qint64> whole_number(const SqliteStatement& row, int column) {
    sqlite3_stmt* stmt = row.handle();
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(stmt, column);
        // 9.2e18 lies just under the qint64 limit, so the cast cannot overflow; it truncates
        // toward zero, 3.9 giving 3 and -3.9 giving -3.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) {
            return static_cast<qint64>(d);
        }
        return std::nullopt;
    }
    case SQLITE_TEXT:
        return parse_whole_number(row.text(column));
    default:
        return std::nullopt;
    }
}

} // namespace qb::sql_values
