#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace qb {

class SqliteDb;

// How one Messages database fits the active rules; written next to every export.
struct CompatibilityProfile {
    struct Rule {
        QStringList message_text_fields;
        QStringList attributed_body_fields;
        QStringList attachment_markers;
        QStringList notes;
    };

    QString ios_version; // "Unknown" when the backup names none
    std::optional<int> ios_major;
    QString rule_name;
    bool known_ios_rule = false;
    int rules_version = 1;
    QString rules_source;
    QStringList message_columns;
    QStringList attachment_columns;
    QStringList chat_columns;
    QStringList supported_capabilities;
    QStringList warnings;
    Rule rule;
};

// Column names of a table in table order; empty when the table is missing or cannot be read.
QStringList table_columns(SqliteDb& db, const QString& table);

// Whether the database's schema holds a table of that name (false when it cannot be read).
bool table_exists(SqliteDb& db, const QString& table);

// Reads the schema of an open sms.db against the rule for the backup's iOS version. Throws only when
// the rules themselves cannot be loaded.
CompatibilityProfile build_profile(const QString& ios_version, SqliteDb& db);

// The profile as the record written to "compatibility_report.json", keys in their fixed order.
nlohmann::ordered_json public_report(const CompatibilityProfile& profile);

// That record as file content: two-space indentation, everything outside ASCII escaped.
QByteArray public_report_json(const CompatibilityProfile& profile);

} // namespace qb
