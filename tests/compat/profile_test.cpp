/*
 * Tests build_profile, which matches an iOS version string against the loaded rules manifest and
 * inspects an sms.db schema to report columns, capabilities and warnings. Each fixture test writes
 * its own built-in manifest through RulesFixture, reloads it, and builds a small SQLite database
 * by hand. The real-schema test instead replays dumped schemas against the shipped rules. It also
 * checks that table_exists and table_columns treat a table name as data, and that
 * public_report_json has a fixed layout. The manifest is process-wide state, so it is cleared and
 * reloaded around each use.
 */
#include "common/sqlite.h"
#include "compat/profile.h"
#include "compat/rules_manifest.h"
#include "rules_fixture.h"
#include "support/shared_data.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qb {
namespace {

using test::Json;

// The unlisted-version warning is "iOS ", then the version (or "Unknown"), then this tail; tests
// build the full text by putting the prefix in front of it.
const QString NOT_LISTED_TAIL = QStringLiteral(
    " is not in the installed rule list. Generic schema-driven compatibility rules are active. Use Check for "
    "Updates to check for newer app and QBK Export Rules support.");
const QString ATTRIBUTED_WARNING =
    QStringLiteral("Rich-message attributedBody data is present; full decoding is not yet implemented.");
const QString NO_TEXT_WARNING =
    QStringLiteral("None of the configured message text fields were found in this sms.db schema.");
const QString NO_ATTACHMENTS_WARNING = QStringLiteral("Standard attachment tables were not found.");
const QString NO_CONVERSATIONS_WARNING = QStringLiteral("Standard conversation tables were not found.");

// Creates the file at path and runs the statements in the given order, so a later statement may
// rely on a table made by an earlier one.
SqliteDb database_with(const QString& path, const QStringList& statements) {
    SqliteDb db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
    for (const QString& statement : statements) {
        db.exec(statement);
    }
    return db;
}

// Rebuilds a database from an ".schema" dump, one complete statement at a time; SQLite's own tables
// (sqlite_sequence, sqlite_stat1) come into being by themselves and cannot be created by hand.
SqliteDb database_from_schema(const QString& schema_file, const QString& path) {
    SqliteDb db = SqliteDb::open(path, SqliteDb::Mode::ReadWriteCreate);
    QByteArray statement;
    for (const QByteArray& line : test::read_file(schema_file).split('\n')) {
        // Comment lines are dropped only between statements; a "--" line inside a statement is
        // kept so sqlite3_complete judges the text as written.
        if (statement.isEmpty() && line.trimmed().startsWith("--")) {
            continue;
        }
        // split() removed the newline, so it is put back; without it a "--" comment would run on
        // into the next line's SQL.
        statement += line + '\n';
        // sqlite3_complete reports completion only when the buffer ends in a semicolon outside
        // strings, comments and trigger bodies. A CREATE TRIGGER with inner semicolons therefore
        // stays buffered until its closing END;.
        if (sqlite3_complete(statement.constData()) != 0) {
            if (!statement.trimmed().startsWith("CREATE TABLE sqlite_")) {
                db.exec(QString::fromUtf8(statement));
            }
            // The buffer is reset after every complete statement, whether run or skipped; trailing
            // text with no final semicolon is never executed.
            statement.clear();
        }
    }
    return db;
}

// Each test gets a fresh RulesFixture, whose constructor clears the in-memory manifest, and a
// database path inside the fixture's private home.
class Profile : public ::testing::Test {
protected:
    test::RulesFixture f;

    // Replaces the built-in manifest file and then reloads it, so later build_profile calls in the
    // test use this manifest.
    void use_rules(const Json& manifest) {
        f.write_builtin(manifest);
        load_rules_manifest(true, f.config);
    }
    QString db_path() const { return f.home.file(QStringLiteral("sms.db")); }
    // Creates every table the capability checks look for: message with text and attributedBody,
    // chat, attachment, and both join tables. The first test expects all four capabilities from
    // it.
    SqliteDb standard_db() {
        return database_with(db_path(),
                             {
                                 QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, "
                                                "guid TEXT, text TEXT, attributedBody BLOB)"),
                                 QStringLiteral("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT)"),
                                 QStringLiteral("CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, "
                                                "filename TEXT)"),
                                 QStringLiteral("CREATE TABLE chat_message_join (chat_id, message_id)"),
                                 QStringLiteral("CREATE TABLE message_attachment_join (message_id, "
                                                "attachment_id)"),
                             });
    }
};

// 16.4 has major 16, which falls in the first sample rule (14 to 16). The version is therefore
// known and carries that rule's notes. The attributedBody column adds a capability and also the
// not-yet-decoded warning.
TEST_F(Profile, StandardSchemaOnKnownVersion) {
    use_rules(test::sample_manifest(3));
    SqliteDb db = standard_db();
    const CompatibilityProfile profile = build_profile(QStringLiteral("16.4"), db);
    EXPECT_EQ(profile.ios_version, QStringLiteral("16.4"));
    EXPECT_EQ(profile.ios_major, 16);
    EXPECT_EQ(profile.rule_name, QStringLiteral("iOS 14 to 16"));
    EXPECT_TRUE(profile.known_ios_rule);
    EXPECT_EQ(profile.rules_version, 3);
    EXPECT_EQ(profile.rules_source, QStringLiteral("built-in"));
    // Columns are expected in their declaration order.
    EXPECT_EQ(profile.message_columns,
              (QStringList{QStringLiteral("ROWID"), QStringLiteral("guid"), QStringLiteral("text"),
                           QStringLiteral("attributedBody")}));
    EXPECT_EQ(profile.chat_columns, (QStringList{QStringLiteral("ROWID"), QStringLiteral("guid")}));
    EXPECT_EQ(profile.supported_capabilities,
              (QStringList{QStringLiteral("plain_text"), QStringLiteral("attributed_body_present"),
                           QStringLiteral("attachments"), QStringLiteral("conversations")}));
    EXPECT_EQ(profile.warnings, QStringList{ATTRIBUTED_WARNING});
    EXPECT_EQ(profile.rule.notes, QStringList{QStringLiteral("Older layout.")});
}

// The only text column is body, and rule 1 lists only text, so plain_text is missing. A chat table
// without chat_message_join still counts as no conversations. The warnings come in a fixed order:
// text, attachments, conversations.
TEST_F(Profile, MissingTablesAndColumnsBecomeWarnings) {
    use_rules(test::sample_manifest(1));
    SqliteDb db = database_with(
        db_path(), {QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, body TEXT)"),
                    QStringLiteral("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY)")});
    const CompatibilityProfile profile = build_profile(QStringLiteral("15.0"), db);
    EXPECT_TRUE(profile.attachment_columns.isEmpty());
    EXPECT_TRUE(profile.supported_capabilities.isEmpty());
    EXPECT_EQ(profile.warnings,
              (QStringList{NO_TEXT_WARNING, NO_ATTACHMENTS_WARNING, NO_CONVERSATIONS_WARNING}));
}

TEST_F(Profile, UnlistedVersionsWarnFirst) {
    Json manifest = test::sample_manifest(1);
    // Capping the second rule at 18 leaves 99 matched by no listed rule, so the default rule is
    // used.
    manifest["rules"][1]["max_major"] = 18;
    manifest["default_rule"] = {{"name", "Fallback rules"}};
    use_rules(manifest);
    SqliteDb db = standard_db();

    CompatibilityProfile profile = build_profile(QStringLiteral("99.0"), db);
    EXPECT_FALSE(profile.known_ios_rule);
    EXPECT_EQ(profile.rule_name, QStringLiteral("Fallback rules"));
    // The unlisted-version warning comes before every schema warning.
    EXPECT_EQ(profile.warnings,
              (QStringList{QStringLiteral("iOS 99.0") + NOT_LISTED_TAIL, ATTRIBUTED_WARNING}));

    // An empty version string is reported as "Unknown" and has no major number.
    profile = build_profile(QString(), db);
    EXPECT_EQ(profile.ios_version, QStringLiteral("Unknown"));
    EXPECT_FALSE(profile.ios_major.has_value());
    EXPECT_FALSE(profile.known_ios_rule);
    EXPECT_EQ(profile.warnings.value(0), QStringLiteral("iOS Unknown") + NOT_LISTED_TAIL);

    // The default rule never makes a version known, even when it would cover it.
    manifest["default_rule"] = {{"name", "Fallback rules"}, {"min_major", 0}};
    use_rules(manifest);
    EXPECT_FALSE(build_profile(QStringLiteral("12.1"), db).known_ios_rule);

    // Without max_major the second rule covers 17 and up, so 99 becomes known and only the schema
    // warning remains.
    manifest["rules"][1].erase("max_major");
    use_rules(manifest);
    profile = build_profile(QStringLiteral("99.0"), db);
    EXPECT_TRUE(profile.known_ios_rule);
    EXPECT_EQ(profile.warnings, QStringList{ATTRIBUTED_WARNING});
}

// If the hostile name ran as SQL it would drop chat; the later lookups show chat is still there
// with its two columns.
TEST_F(Profile, TableNamesNeverBecomeSql) {
    SqliteDb db = standard_db();
    const QString hostile = QStringLiteral("message'); DROP TABLE chat; --");
    EXPECT_TRUE(table_columns(db, hostile).isEmpty());
    EXPECT_FALSE(table_exists(db, hostile));
    EXPECT_TRUE(table_exists(db, QStringLiteral("chat")));
    EXPECT_EQ(table_columns(db, QStringLiteral("chat")).size(), 2);
    EXPECT_FALSE(table_exists(db, QStringLiteral("nothing")));
    EXPECT_TRUE(table_columns(db, QStringLiteral("nothing")).isEmpty());
    // After close every query fails; both helpers then answer false or empty instead of throwing.
    db.close();
    EXPECT_FALSE(table_exists(db, QStringLiteral("chat"))) << "a failing query is a no";
    EXPECT_TRUE(table_columns(db, QStringLiteral("chat")).isEmpty());
}

TEST_F(Profile, PublicReportIsOrderedIndentedAscii) {
    Json manifest = test::sample_manifest(2);
    manifest["rules"][0]["name"] = "Règle 14–16";
    manifest["rules"][0]["notes"] = {"Überprüft"};
    use_rules(manifest);
    // A lone message table with text yields only plain_text. There is no attributedBody column, so
    // there is no attributed warning, and chat_columns is empty.
    SqliteDb db = database_with(db_path(), {QStringLiteral("CREATE TABLE message (text TEXT)")});
    const CompatibilityProfile profile = build_profile(QStringLiteral("14.3"), db);
    const QByteArray expected = R"({
  "ios_version": "14.3",
  "ios_major": 14,
  "rule_name": "R\u00e8gle 14\u201316",
  "known_ios_rule": true,
  "rules_version": 2,
  "rules_source": "built-in",
  "message_columns": [
    "text"
  ],
  "attachment_columns": [],
  "chat_columns": [],
  "supported_capabilities": [
    "plain_text"
  ],
  "warnings": [
    "Standard attachment tables were not found.",
    "Standard conversation tables were not found."
  ],
  "rule": {
    "message_text_fields": [
      "text"
    ],
    "attributed_body_fields": [
      "attributedBody"
    ],
    "attachment_markers": [
      "Library/SMS/Attachments/",
      "Library/SMS/"
    ],
    "notes": [
      "\u00dcberpr\u00fcft"
    ]
  }
}
)";
    // The report is compared byte for byte, so whitespace and escaping are part of the contract.
    EXPECT_EQ(public_report_json(profile), expected);
}

// Real sms.db layouts from iOS 5 to iOS 14 against the shipped rules.
TEST(ProfileRealSchemas, ShippedRulesAgainstRealLayouts) {
    // schema is a path resolved by the real-data macro; known and capabilities are the expected
    // profile fields for that layout.
    struct Case {
        const char* schema;
        const char* ios_version;
        bool known;
        QStringList capabilities;
    };
    const QStringList all = {QStringLiteral("plain_text"), QStringLiteral("attributed_body_present"),
                             QStringLiteral("attachments"), QStringLiteral("conversations")};
    // No shipped rule lists iOS 5, so it is unknown with plain text only. The cut-down 14.3 dump
    // keeps only message and handle, so attachments and conversations are absent.
    const Case cases[] = {
        {"derived-schemas/sms.db_iOS5_ClientVersion21.schema.sql",
         "5.1.1",
         false,
         {QStringLiteral("plain_text")}},
        {"richinfante-iphonebackuptools/schemas/messages/iOS6.1.6.sql", "6.1.6", true, all},
        {"richinfante-iphonebackuptools/schemas/messages/iOS9.2.1.sql", "9.2.1", true, all},
        {"derived-schemas/sms.db_iOS9.3.6_ClientVersion9006.schema.sql", "9.3.6", true, all},
        {"richinfante-iphonebackuptools/schemas/messages/iOS10.2.sql", "10.2", true, all},
        {"richinfante-iphonebackuptools/schemas/messages/iOS11.2.sql", "11.2", true, all},
        {"derived-schemas/sms.db_iOS13_ClientVersion12005.schema.sql", "13.3", true, all},
        {"derived-schemas/sms.db_iOS14.3_mvt-cutdown_message-handle-only.schema.sql",
         "14.3",
         true,
         {QStringLiteral("plain_text"), QStringLiteral("attributed_body_present")}},
    };
    for (const Case& c : cases) {
        QB_REALDATA_OR_SKIP(schema, c.schema);
        test::TempHome home;
        // This test has no RulesFixture, so it loads the shipped rules from rules_config().
        // Clearing before and after each case keeps one case's manifest out of the next case and
        // out of other tests.
        clear_rules_manifest();
        load_rules_manifest(true, rules_config());
        SqliteDb db = database_from_schema(schema, home.file(QStringLiteral("sms.db")));
        const CompatibilityProfile profile = build_profile(QString::fromUtf8(c.ios_version), db);
        EXPECT_EQ(profile.known_ios_rule, c.known) << c.schema;
        EXPECT_EQ(profile.supported_capabilities, c.capabilities) << c.schema;
        EXPECT_TRUE(profile.message_columns.contains(QStringLiteral("text"))) << c.schema;
        EXPECT_EQ(profile.rules_source, QStringLiteral("built-in"));
        if (!c.known) {
            // For an unknown version the unlisted warning is always the first one.
            EXPECT_TRUE(profile.warnings.value(0).endsWith(NOT_LISTED_TAIL)) << c.schema;
        }
        clear_rules_manifest();
    }
}

} // namespace
} // namespace qb
