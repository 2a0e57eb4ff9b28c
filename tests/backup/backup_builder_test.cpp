/*
 * Checks that the test backup builder makes fixtures shaped like a device backup. Its Manifest.db
 * schema must equal one built from a recorded schema file named through QB_REALDATA_OR_SKIP. Its
 * Info and Manifest plists, encryption flags and stored file contents must come out as they were
 * given. The second test repeats every check for binary and XML plists, each time in a fresh
 * temporary home.
 */
#include "common/plist.h"
#include "common/sqlite.h"
#include "support/backup_builder.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Ordering by name makes the comparison independent of creation order. "sql IS NOT NULL" leaves
// out SQLite's automatic indexes, which have no SQL text.
QStringList schema_of(const QString& db_path) {
    auto db = SqliteDb::open(db_path, SqliteDb::Mode::Immutable);
    QStringList statements;
    for (const QVariantList& row :
         db.query_all(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"))) {
        statements.append(row.at(0).toString());
    }
    return statements;
}

// The fixtures stand in for device backups only as long as they look like them.
TEST(BackupBuilder, ManifestSchemaMatchesARealIosBackup) {
    QB_REALDATA_OR_SKIP(real_schema, "derived-schemas/Manifest.db_iOS14.3.schema.sql");
    test::TempHome home;
    const QString real_db = home.file(QStringLiteral("real.db"));
    {
        auto db = SqliteDb::open(real_db, SqliteDb::Mode::ReadWriteCreate);
        db.exec(QString::fromUtf8(test::read_file(real_schema)));
    }
    const QString built =
        test::BackupBuilder().write(home.file(QStringLiteral("b"))).path + QStringLiteral("/Manifest.db");
    // Written in write-ahead-log mode like a device's, with the log folded in.
    EXPECT_EQ(test::read_file(built).mid(18, 2), QByteArray("\x02\x02", 2));
    // The missing -wal file shows the log was checkpointed into the main file.
    EXPECT_FALSE(QFile::exists(built + QStringLiteral("-wal")));
    EXPECT_EQ(schema_of(built), schema_of(real_db));
}

TEST(BackupBuilder, WritesBothPlistFormatsAndHidesEncryptedContent) {
    for (const auto format : {test::PlistFormat::Binary, test::PlistFormat::Xml}) {
        test::TempHome home;
        test::BackupEncryption encryption;
        encryption.password = QStringLiteral("pw");
        const test::BuiltBackup built =
            test::BackupBuilder()
                .plist_format(format)
                .encrypt(encryption)
                .info(QStringLiteral("Device Name"), QStringLiteral("Ann’s phone"))
                .info(QStringLiteral("Serial Number"), QVariant())
                .add_file(QStringLiteral("HomeDomain"), QStringLiteral("Library/x"), "plain words")
                .write(home.file(QStringLiteral("b")));
        const QByteArray info_bytes = test::read_file(built.path + QStringLiteral("/Info.plist"));
        EXPECT_EQ(info_bytes.startsWith("bplist00"), format == test::PlistFormat::Binary);
        const QVariantMap info = read_plist_dict(built.path + QStringLiteral("/Info.plist"));
        EXPECT_EQ(info.value(QStringLiteral("Device Name")).toString(), QStringLiteral("Ann’s phone"));
        // A null QVariant value is left out of the written plist rather than stored as an empty
        // entry.
        EXPECT_FALSE(info.contains(QStringLiteral("Serial Number")));
        const QVariantMap manifest = read_plist_dict(built.path + QStringLiteral("/Manifest.plist"));
        EXPECT_TRUE(manifest.value(QStringLiteral("IsEncrypted")).toBool());
        EXPECT_EQ(manifest.value(QStringLiteral("ManifestKey")).toByteArray().size(), 44);

        // Stored files sit in a folder named by the first two characters of their id.
        const QString id = test::backup_file_id(QStringLiteral("HomeDomain"), QStringLiteral("Library/x"));
        const QByteArray stored =
            test::read_file(built.path + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id);
        // The 11 bytes of "plain words" fill one 16-byte AES block once padded, so this size shows
        // the content went through encryption.
        EXPECT_EQ(stored.size(), 16);
        EXPECT_EQ(test::aes_cbc_decrypt(built.file_keys.at(id), stored), QByteArray("plain words"));
    }
}

} // namespace
} // namespace qb
