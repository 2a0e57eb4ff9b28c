#pragma once

#include "common/json.h"
#include "common/version.h"
#include "compat/rules_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace qb {

constexpr int RULES_SCHEMA_VERSION = 1;
inline constexpr const char* RULES_KEY_ID = "quillbrook-rules-2026-01";
inline constexpr const char* RULES_SIGNATURE_ALGORITHM = "RSA-PKCS1-v1_5-SHA256";

// Which message columns and attachment path markers to use for a range of iOS major versions.
struct IOSRule {
    QString name;
    int min_major = 0;
    std::optional<int> max_major; // absent: no upper bound
    QStringList message_text_fields;
    QStringList attributed_body_fields;
    QStringList attachment_markers;
    QStringList notes;

    bool covers(int major) const { return min_major <= major && (!max_major || major <= *max_major); }
};

// The rule used when a manifest has none for a version: "text", "attributedBody", the standard markers.
IOSRule generic_rule();

// A validated rules manifest. `fields` holds every key of the manifest in its order, with the checked
// keys replaced by their validated values; the typed members repeat what the program reads.
struct LoadedManifest {
    nlohmann::ordered_json fields;
    int schema_version = RULES_SCHEMA_VERSION;
    int rules_version = 1;
    QString min_app_version;
    QString app_update_url;
    QStringList contact_database_patterns;
    std::vector<IOSRule> rules;
    IOSRule default_rule;
    QString source; // "built-in" or "signed download"; empty straight out of validation

    // The manifest's "published" text, empty when it has none.
    QString published() const;
};

// Checks a parsed manifest, in a fixed order, and throws Error with the first problem found. `remote`
// adds the checks of a signed manifest (key id, algorithm, publication and expiry times against `now`).
LoadedManifest validate_manifest(const nlohmann::ordered_json& data, bool remote = false,
                                 const RulesConfig& config = rules_config(),
                                 const QDateTime& now = QDateTime::currentDateTimeUtc());

// The active manifest: the one in memory, else the signed rules cache when it verifies, else the
// built-in manifest (whose problems are thrown). The result is shared and never changes.
std::shared_ptr<const LoadedManifest> load_rules_manifest(bool force_reload = false);
std::shared_ptr<const LoadedManifest> load_rules_manifest(bool force_reload, const RulesConfig& config);

// Forgets the in-memory manifest; the next request loads again.
void clear_rules_manifest();

struct RulesInfo {
    int rules_version = 1;
    QString published;
    QString source;
};
RulesInfo current_rules_info();

// The leading run of digits of an iOS version ("17.2.1" -> 17), after optional white space.
std::optional<int> ios_major(const QString& ios_version);

// The rule for a backup's iOS version: the first rule of the active manifest whose range holds the major
// version, else its default rule. Reads only the in-memory manifest once one is loaded.
IOSRule rule_for_ios(const QString& ios_version);
// The same choice within one given manifest.
IOSRule rule_for_ios(const LoadedManifest& manifest, const QString& ios_version);

// The signed rules cache in the per-user application data folder (created when asked for).
QString cached_rules_path();
QString cached_rules_signature_path();

} // namespace qb
