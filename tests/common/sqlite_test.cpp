/*
 * Exercises the SQLite wrapper: opening a file in create, default and immutable modes, binding by
 * position, reading results by position or column name, building file: URIs from paths, and
 * opening a database from bytes held in memory. SQL errors, writes through a read-only handle and
 * malformed images show up as SqliteError.
 */
#include "common/sqlite.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Sqlite, BindsPositionallyAndReadsByNameAndPosition) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("t.db"));
    {
        auto db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
        db.exec(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB, score REAL)"));
        for (int i = 1; i <= 3; ++i) {
            db.query_all(QStringLiteral("INSERT INTO t(name, data, score) VALUES (?, ?, ?)"),
                         {QStringLiteral("n%1 ’").arg(i), QByteArray(i, '\0'), i / 2.0});
        }
        // A fourth row with a null name, so the count below is 4 and row 4's name reads as
        // invalid.
        db.query_all(QStringLiteral("INSERT INTO t(name) VALUES (?)"), {QVariant()});
    }
    // Opened without a mode; the failing INSERT below shows this handle is read-only.
    auto db = SqliteDb::open(path);
    const auto row = db.query_one(QStringLiteral("SELECT name, data, score FROM t WHERE id = ?"), {2});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->at(0).toString(), QStringLiteral("n2 ’"));
    EXPECT_EQ(row->at(1).toByteArray(), QByteArray(2, '\0'));
    EXPECT_DOUBLE_EQ(row->at(2).toDouble(), 1.0);
    EXPECT_FALSE(db.query_one(QStringLiteral("SELECT name FROM t WHERE id = ?"), {99}).has_value());

    auto stmt = db.prepare(QStringLiteral("SELECT id, name AS Label FROM t ORDER BY id"));
    int rows = 0;
    while (stmt.step()) {
        ++rows;
        // The column is named "Label" in the query but looked up as "label".
        EXPECT_EQ(stmt.value(QStringLiteral("label")), stmt.value(1)) << "name lookup ignores case";
    }
    EXPECT_EQ(rows, 4);
    EXPECT_FALSE(db.query_one(QStringLiteral("SELECT name FROM t WHERE id = 4"))->at(0).isValid());
    EXPECT_THROW(db.exec(QStringLiteral("INSERT INTO t(name) VALUES ('x')")), SqliteError)
        << "opened read-only";
    EXPECT_THROW(db.prepare(QStringLiteral("SELEC nonsense")), SqliteError);
}

TEST(Sqlite, FileAddressesKeepEveryKindOfPath) {
    const struct {
        QString path;
        const char* uri;
    } cases[] = {
        {QStringLiteral("/home/ann/Manifest.db"), "file:///home/ann/Manifest.db"},
        // A network share keeps both leading slashes behind an empty authority.
        {QStringLiteral("//host/share/x"), "file:////host/share/x"},
        {QStringLiteral("C:/Users/Ann/Manifest.db"), "file:///C:/Users/Ann/Manifest.db"},
        {QStringLiteral("/b/backup #1 ?x=y&100% \u00fc"),
         "file:///b/backup%20%231%20%3Fx%3Dy%26100%25%20%C3%BC"},
        {QStringLiteral("relative/x.db"), "file:relative/x.db"},
    };
    for (const auto& c : cases) {
        // Each path becomes a file: URI with spaces, reserved characters and non-ASCII bytes
        // percent-encoded, and the query added after "?".
        EXPECT_EQ(sqlite_file_uri(c.path, "immutable=1"), QByteArray(c.uri) + "?immutable=1")
            << c.path.toStdString();
    }
    // Without a query argument, no "?" is added.
    EXPECT_EQ(sqlite_file_uri(QStringLiteral("/x")), QByteArray("file:///x"));

    // A path written with two leading slashes (as a share is) opens: here it names the local file.
    test::TempHome home;
    const QString path = home.file(QStringLiteral("t.db"));
    SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate).exec(QStringLiteral("CREATE TABLE t(x)"));
    ASSERT_TRUE(path.startsWith(u'/'));
    // Putting a slash in front of an absolute path gives two leading slashes; the URI then has an
    // empty authority, and SQLite still opens the local file.
    auto db = SqliteDb::open(u'/' + path, SqliteDb::Mode::Immutable);
    EXPECT_EQ(db.query_one(QStringLiteral("SELECT COUNT(*) FROM t"))->at(0).toInt(), 0);
}

TEST(Sqlite, InMemoryImageNeverTouchesTheFile) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("image.db"));
    {
        auto db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
        db.exec(QStringLiteral("CREATE TABLE f(x); INSERT INTO f VALUES (42);"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    file.close();
    // The file is deleted first, so the query below can only be served from the bytes in memory,
    // and from_image must not create the file again.
    ASSERT_TRUE(QFile::remove(path));

    auto db = SqliteDb::from_image(image);
    EXPECT_EQ(db.query_one(QStringLiteral("SELECT x FROM f"))->at(0).toInt(), 42);
    EXPECT_FALSE(QFile::exists(path));

    // from_image accepts 4096 bytes that are not a database; the failure only shows on the first
    // query.
    auto junk = SqliteDb::from_image(QByteArray(4096, 'x'));
    EXPECT_THROW(junk.query_one(QStringLiteral("SELECT count(*) FROM sqlite_master")), SqliteError);
}

} // namespace
} // namespace qb
