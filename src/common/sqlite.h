#pragma once

#include "common/error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qb {

// A SQLite failure; the message is SQLite's own text (callers usually wrap it in their own sentence).
class SqliteError : public Error {
public:
    SqliteError(QString message, int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// One prepared statement. Parameters are positional and 1-based; values map to SQLite types as
// null, integer (bool/int types), real, text (QString) and blob (QByteArray).
class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, const QVariant& value);
    SqliteStatement& bind_all(const QVariantList& values);
    // Advances to the next row; false when the statement is done.
    bool step();
    // Rewinds the statement and clears its parameters.
    void reset();

    int column_count() const;
    QString column_name(int column) const;
    // Index of the result column with that name (exact, then case-insensitive), or -1.
    int column_index(const QString& name) const;
    bool is_null(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    // The column's value as its stored type (null -> invalid QVariant).
    QVariant value(int column) const;
    QVariant value(const QString& name) const;
    // All columns of the current row, in order.
    QVariantList row() const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The "file:" address under which SQLite opens a path, with an optional query ("immutable=1"). Works for
// local paths, Windows drive paths and network shares alike, whatever characters the names hold.
QByteArray sqlite_file_uri(const QString& path, const QByteArray& query = {});

// An open database connection. Move-only; closes on destruction.
class SqliteDb {
public:
    // Immutable: read-only on a file that nothing changes while it is open. SQLite takes no locks and
    // creates no "-wal"/"-shm" files beside it (so a folder that must stay untouched stays untouched), but
    // it also ignores a write-ahead log: use it only when there is none.
    enum class Mode { ReadOnly, ReadWrite, ReadWriteCreate, Immutable };

    SqliteDb() = default;
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
    ~SqliteDb();

    static SqliteDb open(const QString& path, Mode mode = Mode::ReadOnly);
    // An in-memory database holding a copy of the given database image; it never touches the disk.
    static SqliteDb from_image(const QByteArray& image);

    bool is_open() const { return db_ != nullptr; }
    void close();

    SqliteStatement prepare(const QString& sql) const;
    // A statement kept for the life of the connection, rewound and with its parameters cleared.
    // The reference stays valid until close(); do not hold it across another cached() call of the
    // same text.
    SqliteStatement& cached(const QString& sql);
    void exec(const QString& sql) const;

    std::optional<QVariantList> query_one(const QString& sql, const QVariantList& params = {});
    std::vector<QVariantList> query_all(const QString& sql, const QVariantList& params = {});

    sqlite3* handle() const { return db_; }

private:
    explicit SqliteDb(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    std::map<QString, std::unique_ptr<SqliteStatement>> cache_;
};

} // namespace qb
