/*
 * Measures an open sms.db against one snapshot of the rules manifest and turns the result into the
 * compatibility report. build_profile picks the rule for the backup's iOS version, reads the
 * message, attachment and chat columns, probes the join tables, and records capabilities and
 * warnings. public_report then lays the profile out in a fixed key order, and public_report_json
 * turns that into file bytes. The schema helpers answer empty or false on any database error, so
 * an unreadable table becomes a warning, not an exception.
 */
#include "compat/profile.h"

#include "common/sqlite.h"
#include "compat/rules_manifest.h"

namespace qb {
namespace {

using Json = nlohmann::ordered_json;

// An empty list gives [] rather than null, so every list key in the report is an array.
Json to_json(const QStringList& list) {
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(item.toStdString());
    }
    return array;
}

// True as soon as one candidate is an exact, case-sensitive member of columns; empty input on
// either side gives false.
bool any_column(const QStringList& candidates, const QStringList& columns) {
    for (const QString& candidate : candidates) {
        if (columns.contains(candidate)) {
            return true;
        }
    }
    return false;
}

} // namespace

QStringList table_columns(SqliteDb& db, const QString& table) {
    // The table-valued form of the pragma takes the name as a bound parameter, so no name can ever
    // become part of the SQL text.
    try {
        QStringList columns;
        for (const QVariantList& row :
             db.query_all(QStringLiteral("SELECT name FROM pragma_table_info(?1) ORDER BY cid"), {table})) {
            columns.append(row.value(0).toString());
        }
        return columns;
    } catch (const std::exception&) {
        return {};
    }
}

bool table_exists(SqliteDb& db, const QString& table) {
    try {
        // Only real tables count, not views or indexes, and the default comparison makes the name
        // match case-sensitive.
        return db
            .query_one(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"),
                       {table})
            .has_value();
    } catch (const std::exception&) {
        return false;
    }
}

CompatibilityProfile build_profile(const QString& ios_version, SqliteDb& db) {
    // One snapshot for everything: an update installed meanwhile must not mix two manifests.
    const auto manifest = load_rules_manifest();
    // The rule, the known-version check and the rules version all come from this one manifest
    // pointer.
    const IOSRule rule = rule_for_ios(*manifest, ios_version);
    CompatibilityProfile profile;
    // ios_major reads the raw string, so an empty version yields no major number while the
    // displayed text becomes "Unknown".
    profile.ios_version = ios_version.isEmpty() ? QStringLiteral("Unknown") : ios_version;
    profile.ios_major = ios_major(ios_version);
    profile.rule_name = rule.name;
    // With no readable major number known_ios_rule stays false; otherwise any covering rule sets
    // it, e.g. "17.2" gives 17, which a rule with minimum 15 and no maximum covers.
    if (profile.ios_major) {
        for (const IOSRule& candidate : manifest->rules) {
            profile.known_ios_rule = profile.known_ios_rule || candidate.covers(*profile.ios_major);
        }
    }
    profile.rules_version = manifest->rules_version;
    profile.rules_source = manifest->source.isEmpty() ? QStringLiteral("built-in") : manifest->source;
    profile.message_columns = table_columns(db, QStringLiteral("message"));
    profile.attachment_columns = table_columns(db, QStringLiteral("attachment"));
    profile.chat_columns = table_columns(db, QStringLiteral("chat"));

    // Capabilities appear in the order plain_text, attributed_body_present, attachments,
    // conversations, each only when its check passes.
    if (any_column(rule.message_text_fields, profile.message_columns)) {
        profile.supported_capabilities.append(QStringLiteral("plain_text"));
    } else {
        profile.warnings.append(
            QStringLiteral("None of the configured message text fields were found in this sms.db schema."));
    }
    if (any_column(rule.attributed_body_fields, profile.message_columns)) {
        profile.supported_capabilities.append(QStringLiteral("attributed_body_present"));
        profile.warnings.append(QStringLiteral(
            "Rich-message attributedBody data is present; full decoding is not yet implemented."));
    }
    if (table_exists(db, QStringLiteral("attachment")) &&
        table_exists(db, QStringLiteral("message_attachment_join"))) {
        profile.supported_capabilities.append(QStringLiteral("attachments"));
    } else {
        profile.warnings.append(QStringLiteral("Standard attachment tables were not found."));
    }
    if (table_exists(db, QStringLiteral("chat")) && table_exists(db, QStringLiteral("chat_message_join"))) {
        profile.supported_capabilities.append(QStringLiteral("conversations"));
    } else {
        profile.warnings.append(QStringLiteral("Standard conversation tables were not found."));
    }
    // Prepending puts the unknown-version warning ahead of every schema warning appended above.
    if (!profile.known_ios_rule) {
        profile.warnings.prepend(
            QStringLiteral("iOS %1 is not in the installed rule list. Generic schema-driven "
                           "compatibility rules are active. Use Check for Updates to check "
                           "for newer app and QBK Export Rules support.")
                .arg(profile.ios_version));
    }
    profile.rule = {rule.message_text_fields, rule.attributed_body_fields, rule.attachment_markers,
                    rule.notes};
    return profile;
}

nlohmann::ordered_json public_report(const CompatibilityProfile& profile) {
    Json report = Json::object();
    report["ios_version"] = profile.ios_version.toStdString();
    // An unreadable major version is written as null, so the key is always present.
    report["ios_major"] = profile.ios_major ? Json(*profile.ios_major) : Json(nullptr);
    report["rule_name"] = profile.rule_name.toStdString();
    report["known_ios_rule"] = profile.known_ios_rule;
    report["rules_version"] = profile.rules_version;
    report["rules_source"] = profile.rules_source.toStdString();
    report["message_columns"] = to_json(profile.message_columns);
    report["attachment_columns"] = to_json(profile.attachment_columns);
    report["chat_columns"] = to_json(profile.chat_columns);
    report["supported_capabilities"] = to_json(profile.supported_capabilities);
    report["warnings"] = to_json(profile.warnings);
    Json rule = Json::object();
    rule["message_text_fields"] = to_json(profile.rule.message_text_fields);
    rule["attributed_body_fields"] = to_json(profile.rule.attributed_body_fields);
    rule["attachment_markers"] = to_json(profile.rule.attachment_markers);
    rule["notes"] = to_json(profile.rule.notes);
    report["rule"] = std::move(rule);
    return report;
}

QByteArray public_report_json(const CompatibilityProfile& profile) {
    // ensure_ascii escapes every non-ASCII character, and the replace handler substitutes invalid
    // UTF-8 instead of throwing.
    const std::string text = public_report(profile).dump(2, ' ', true, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text) + '\n';
}

} // namespace qb
