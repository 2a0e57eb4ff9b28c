/*
 * Wraps the SQLite C API in move-only RAII types that throw SqliteError on failure. SqliteDb opens
 * a connection in one of three ways: from a path, through a file URI for immutable files, or as an
 * in-memory copy of a database image. prepare compiles a SqliteStatement, which owns its
 * sqlite3_stmt and finalizes it when destroyed or overwritten by a move. cached keeps one
 * statement per SQL text for the life of the connection, and query_one and query_all bind, step
 * and reset such a statement. Connections made by open report extended result codes.
 */
#include "common/sqlite.h"

#include <QDir>
#include <QUrl>
#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace qb {
namespace {

// Prefers the connection's message, which describes its last failing call, and falls back to the
// generic text for the code when there is no connection. It throws in every case.
[[noreturn]] void fail(sqlite3* db, int code) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(QString::fromUtf8(text != nullptr ? text : "unknown SQLite error"), code);
}

} // namespace

SqliteError::SqliteError(QString message, int code) : Error(std::move(message)), code_(code) {}

// The handle moves and the source is nulled, so only one object ever finalizes it. Finalizing a
// null statement does nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

// The statement currently held is finalized first. The self-check stops a self-move from
// finalizing the handle it would then keep.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

// Null and invalid values bind SQL NULL. Any type not listed below, such as QString, is bound as
// the UTF-8 form of its toString(). SQLITE_TRANSIENT makes SQLite copy the bytes, because bytes
// and utf8 are destroyed when their case ends.
SqliteStatement& SqliteStatement::bind(int index, const QVariant& value) {
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
            rc = sqlite3_bind_int64(stmt_, index, value.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            // Unsigned values above the int64 maximum do not fit an SQLite integer, so they are
            // stored as real. For example, 2^64-1 rounds to the nearest double.
            const quint64 v = value.toULongLong();
            rc = v <= static_cast<quint64>(std::numeric_limits<qint64>::max())
                     ? sqlite3_bind_int64(stmt_, index, static_cast<qint64>(v))
                     : sqlite3_bind_double(stmt_, index, static_cast<double>(v));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(stmt_, index, bytes.constData(),
                                     static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK) {
        fail(sqlite3_db_handle(stmt_), rc);
    }
    return *this;
}

// values[0] goes to parameter 1, values[1] to parameter 2, and so on. Parameters past
// values.size() keep their current binding, which is NULL after reset().
SqliteStatement& SqliteStatement::bind_all(const QVariantList& values) {
    for (qsizetype i = 0; i < values.size(); ++i) {
        bind(static_cast<int>(i + 1), values.at(i));
    }
    return *this;
}

// Any code other than ROW or DONE throws, for example a busy, constraint or corruption error. fail
// never returns, so no return statement follows it.
bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(sqlite3_db_handle(stmt_), rc);
}

// The result of sqlite3_reset is ignored because it only repeats the error of the last step, which
// step has already thrown.
void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::column_count() const {
    return sqlite3_column_count(stmt_);
}

QString SqliteStatement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? QString::fromUtf8(name) : QString();
}

// An exact match wins over a case-insensitive one. With columns "Id" and "id", a lookup of "id"
// gives the second column.
int SqliteStatement::column_index(const QString& name) const {
    const int count = column_count();
    for (int i = 0; i < count; ++i) {
        if (column_name(i) == name) {
            return i;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (column_name(i).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

bool SqliteStatement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

// sqlite3_column_bytes is called after sqlite3_column_text so that it measures the UTF-8 form. A
// NULL column gives a null QString.
QString SqliteStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data != nullptr ? QString::fromUtf8(data, size) : QString();
}

QByteArray SqliteStatement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data != nullptr ? QByteArray(data, size) : QByteArray();
}

// The type follows the value's storage class in the current row, not the declared column type, so
// one column can give different QVariant types from row to row.
QVariant SqliteStatement::value(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return QVariant(int64(column));
    case SQLITE_FLOAT:
        return QVariant(real(column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB:
        return QVariant(blob(column));
    default:
        return {};
    }
}

// An unknown name and a NULL value both give an invalid QVariant; column_index tells the two
// apart.
QVariant SqliteStatement::value(const QString& name) const {
    const int index = column_index(name);
    return index >= 0 ? value(index) : QVariant();
}

QVariantList SqliteStatement::row() const {
    QVariantList values;
    const int count = column_count();
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        values.append(value(i));
    }
    return values;
}

// The statement cache moves with the handle, because those statements belong to this connection.
SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}

SqliteDb::~SqliteDb() {
    close();
}

// Cached statements are finalized before the connection closes. Otherwise sqlite3_close_v2 would
// keep the connection as a zombie until they were finalized.
void SqliteDb::close() {
    cache_.clear();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

QByteArray sqlite_file_uri(const QString& path, const QByteArray& query) {
    QString text = QDir::fromNativeSeparators(path);
    // SQLite drops the slash before a drive letter again ("/C:/x" opens C:\x on Windows).
    if (text.size() >= 2 && text.at(1) == u':' && text.at(0).isLetter()) {
        text.prepend(u'/');
    }
    // Everything but the separators is percent-encoded: "?", "#" and "%" in a folder name must not end
    // the path or start an escape.
    const QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral("/:"));
    // An absolute path follows an empty authority, always. A network share ("//server/share/x") thus
    // keeps both its leading slashes ("file:////server/share/x"), where "file://server/..." would name
    // server as the authority, which SQLite refuses.
    QByteArray uri = text.startsWith(u'/') ? QByteArrayLiteral("file://") + encoded : "file:" + encoded;
    // The query is appended as given, without encoding.
    if (!query.isEmpty()) {
        uri += '?' + query;
    }
    return uri;
}

// Every mode opens without SQLite's per-connection mutex, so a connection must not be used by two
// threads at once. Only Immutable goes through a URI; the other modes pass the path as plain
// UTF-8.
SqliteDb SqliteDb::open(const QString& path, Mode mode) {
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::Immutable:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        break;
    }
    // Immutability is a URI parameter.
    const QByteArray name =
        mode == Mode::Immutable ? sqlite_file_uri(path, QByteArrayLiteral("immutable=1")) : path.toUtf8();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    // SQLite may return a connection even when opening fails. Its message is read before the
    // connection is closed, and closing a null connection does nothing.
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw SqliteError(message, rc);
    }
    // With extended codes, code() reports detailed values such as SQLITE_CONSTRAINT_UNIQUE rather
    // than the plain primary code.
    sqlite3_extended_result_codes(db, 1);
    return SqliteDb(db);
}

SqliteDb SqliteDb::from_image(const QByteArray& image) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw SqliteError(QString::fromUtf8(sqlite3_errstr(rc)), rc);
    }
    // owner takes the connection before any later step can throw, so every failure below still
    // closes it.
    SqliteDb owner(db);
    const auto size = static_cast<sqlite3_int64>(image.size());
    // The copy is allocated with SQLite's allocator because FREEONCLOSE hands the buffer to SQLite
    // to free. An empty image still gets one byte so that the pointer is not null.
    auto* buffer =
        static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size > 0 ? size : 1)));
    if (buffer == nullptr) {
        throw SqliteError(QStringLiteral("out of memory"), SQLITE_NOMEM);
    }
    if (size > 0) {
        std::memcpy(buffer, image.constData(), static_cast<size_t>(size));
    }
    // Size and capacity both equal the image length. RESIZEABLE lets SQLite grow the buffer when
    // the in-memory copy is written to.
    rc = sqlite3_deserialize(db, "main", buffer, size, size,
                             SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) {
        fail(db, rc);
    }
    return owner;
}

SqliteStatement SqliteDb::prepare(const QString& sql) const {
    if (db_ == nullptr) {
        throw SqliteError(QStringLiteral("database is not open"), SQLITE_MISUSE);
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is compiled; with no tail pointer requested, any text after
    // it is ignored.
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(db_, rc);
    }
    // SQL that holds only white space or comments compiles to no statement yet returns SQLITE_OK,
    // so it is reported here as misuse.
    if (stmt == nullptr) {
        throw SqliteError(QStringLiteral("empty SQL statement"), SQLITE_MISUSE);
    }
    return SqliteStatement(stmt);
}

// The cache key is the exact SQL text, so texts that differ only in spacing get separate
// statements. A prepare that fails throws before anything is inserted. A cache hit is reset, which
// rewinds it and sets all its parameters to NULL. unique_ptr keeps each statement at a fixed
// address for the reference returned.
SqliteStatement& SqliteDb::cached(const QString& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        it = cache_.emplace(sql, std::make_unique<SqliteStatement>(prepare(sql))).first;
    } else {
        it->second->reset();
    }
    return *it->second;
}

// Unlike prepare, this runs every statement in sql in order and stops at the first error.
// Statements before the failing one stay applied, and SQLite's error text is copied before it is
// freed.
void SqliteDb::exec(const QString& sql) const {
    if (db_ == nullptr) {
        throw SqliteError(QStringLiteral("database is not open"), SQLITE_MISUSE);
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(error != nullptr ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqliteError(message, rc);
    }
}

// Only the first row is read. The reset afterwards stops the statement from staying active and
// holding its read transaction open. If bind or step throws, the statement stays as it is until
// the next cached() call of the same text resets it.
std::optional<QVariantList> SqliteDb::query_one(const QString& sql, const QVariantList& params) {
    SqliteStatement& stmt = cached(sql);
    stmt.bind_all(params);
    std::optional<QVariantList> result;
    if (stmt.step()) {
        result = stmt.row();
    }
    stmt.reset();
    return result;
}

// If step throws partway through, the rows read so far are lost along with the exception.
std::vector<QVariantList> SqliteDb::query_all(const QString& sql, const QVariantList& params) {
    SqliteStatement& stmt = cached(sql);
    stmt.bind_all(params);
    std::vector<QVariantList> rows;
    while (stmt.step()) {
        rows.push_back(stmt.row());
    }
    stmt.reset();
    return rows;
}

} // namespace qb
