/*
 * Tests validate_manifest, which turns parsed JSON into a LoadedManifest or throws an Error with a
 * fixed message, and tests ios_major. Each Case applies one change to a fresh sample manifest, or
 * to a signed manifest when remote is true, and compares the result with "valid" or an expected
 * message. Cases are listed so that, where several checks could fail, the expected message shows
 * which check runs first. test_config trusts only the two rules.test hosts, so update URLs are
 * judged against them. Remote validation adds checks on key ID, algorithm and the publication and
 * expiry times.
 */
#include "common/error.h"
#include "compat/rules_manifest.h"
#include "rules_fixture.h"

#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::Json;

// Both host lists are the same. default_app_update_url is the value a manifest without
// app_update_url receives, as LoadedManifestKeepsKeyOrderAndCleansValues shows.
RulesConfig test_config() {
    RulesConfig config;
    config.trusted_rule_hosts = {QStringLiteral("rules.test"), QStringLiteral("www.rules.test")};
    config.trusted_update_hosts = config.trusted_rule_hosts;
    config.default_app_update_url = QStringLiteral("https://www.rules.test/download/");
    return config;
}

// Reduces validation to one string, "valid" or the Error message, so every case compares the same
// way.
QString outcome(const Json& manifest, bool remote = false) {
    try {
        validate_manifest(manifest, remote, test_config());
        return QStringLiteral("valid");
    } catch (const Error& error) {
        return error.message();
    }
}

struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* expected;
};

// A new version 2 manifest is built for every case, so one case's change never reaches the next.
void run_cases(const std::vector<Case>& cases, bool remote = false) {
    for (const Case& c : cases) {
        Json manifest = remote ? test::signed_manifest(2) : test::sample_manifest(2);
        c.change(manifest);
        EXPECT_EQ(outcome(manifest, remote), QString::fromUtf8(c.expected)) << c.what;
    }
}

// Returns a reference into the manifest so that cases edit the first rule in place.
Json& first_rule(Json& manifest) {
    return manifest["rules"][0];
}

TEST(ManifestValidation, TopLevelChecksInOrder) {
    // The cases below show these rules. A missing schema_version or false reads as 0 and gets the
    // version message, but true and "one" are unreadable. Text " 1 " is trimmed and 1.7 is cut
    // down to 1. rules_version must lie in 1..1000000, may be text, and rejects 1e300 and lists.
    // min_app_version is trimmed before its 32-character limit is applied. A null app_update_url
    // fails the HTTPS check, the same as plain http.
    run_cases({
        {"valid", [](Json&) {}, "valid"},
        {"array", [](Json& m) { m = Json::array(); }, "The iOS rules response was not a JSON object."},
        {"text", [](Json& m) { m = "rules"; }, "The iOS rules response was not a JSON object."},
        {"one extra key", [](Json& m) { m["comment"] = "x"; }, "Unsupported top-level rules field: comment"},
        {"two extra keys",
         [](Json& m) {
             // zeta is added before alpha, yet alpha is reported. So unknown keys are checked in
             // name order, not insertion order.
             m["zeta"] = 1;
             m["alpha"] = 1;
         },
         "Unsupported top-level rules field: alpha"},
        {"unknown key before bad schema",
         [](Json& m) {
             // Schema version 7 would also fail, but the unknown key is reported. So the
             // unknown-key check comes before the schema check.
             m["schema_version"] = 7;
             m["extra"] = 1;
         },
         "Unsupported top-level rules field: extra"},
        {"schema 2", [](Json& m) { m["schema_version"] = 2; },
         "Unsupported rules schema version 2; expected 1."},
        {"no schema", [](Json& m) { m.erase("schema_version"); },
         "Unsupported rules schema version 0; expected 1."},
        {"schema false", [](Json& m) { m["schema_version"] = false; },
         "Unsupported rules schema version 0; expected 1."},
        {"schema as text", [](Json& m) { m["schema_version"] = " 1 "; }, "valid"},
        {"schema with fraction", [](Json& m) { m["schema_version"] = 1.7; }, "valid"},
        {"schema unreadable", [](Json& m) { m["schema_version"] = "one"; },
         "The rules file has an unreadable schema_version."},
        {"schema true", [](Json& m) { m["schema_version"] = true; },
         "The rules file has an unreadable schema_version."},
        {"rules_version 0", [](Json& m) { m["rules_version"] = 0; },
         "The rules file is missing a valid rules_version."},
        {"rules_version missing", [](Json& m) { m.erase("rules_version"); },
         "The rules file is missing a valid rules_version."},
        {"rules_version too high", [](Json& m) { m["rules_version"] = 1000001; },
         "The rules file is missing a valid rules_version."},
        {"rules_version huge", [](Json& m) { m["rules_version"] = 1e300; },
         "The rules file is missing a valid rules_version."},
        {"rules_version highest", [](Json& m) { m["rules_version"] = 1000000; }, "valid"},
        {"rules_version text", [](Json& m) { m["rules_version"] = "12"; }, "valid"},
        {"rules_version list", [](Json& m) { m["rules_version"] = Json::array({3}); },
         "The rules file is missing a valid rules_version."},
        {"no rules", [](Json& m) { m["rules"] = Json::array(); },
         "The rules file must contain between 1 and 32 iOS rules."},
        {"rules not a list", [](Json& m) { m["rules"] = Json::object(); },
         "The rules file must contain between 1 and 32 iOS rules."},
        {"33 rules",
         [](Json& m) {
             // The sample manifest starts with two rules, so 31 copies make 33, one over the limit
             // of 32.
             for (int i = 0; i < 31; ++i) {
                 m["rules"].push_back(m["rules"][0]);
             }
         },
         "The rules file must contain between 1 and 32 iOS rules."},
        {"32 rules",
         [](Json& m) {
             // Thirty copies give exactly 32 rules, the most allowed.
             for (int i = 0; i < 30; ++i) {
                 m["rules"].push_back(m["rules"][0]);
             }
         },
         "valid"},
        {"min_app_version too long", [](Json& m) { m["min_app_version"] = std::string(33, '1'); },
         "min_app_version is invalid."},
        {"min_app_version 32 after trim",
         [](Json& m) { m["min_app_version"] = "  " + std::string(32, '1') + " "; }, "valid"},
        {"min_app_version number", [](Json& m) { m["min_app_version"] = 1.1; },
         "min_app_version is invalid."},
        {"app update over http", [](Json& m) { m["app_update_url"] = "http://www.rules.test/download/"; },
         "app update URL must use HTTPS."},
        {"app update null", [](Json& m) { m["app_update_url"] = nullptr; }, "app update URL must use HTTPS."},
        {"app update elsewhere", [](Json& m) { m["app_update_url"] = "https://evil.test/download/"; },
         "app update URL host is not trusted."},
        {"patterns not a list", [](Json& m) { m["contact_database_patterns"] = "Library/AddressBook/%"; },
         "contact_database_patterns must be an array with at most 10 entries."},
        {"11 patterns",
         [](Json& m) {
             // Eleven patterns are one over the limit of 10. In the cases after this one, a
             // pattern must stay under Library/AddressBook or Library/Contacts and must avoid
             // "..", quotes, a drive colon and non-text values. It may be at most 180 characters:
             // 17 for "Library/Contacts/" plus 163.
             m["contact_database_patterns"] = Json::array();
             for (int i = 0; i < 11; ++i)
                 m["contact_database_patterns"].push_back("Library/Contacts/%");
         },
         "contact_database_patterns must be an array with at most 10 entries."},
        {"pattern outside", [](Json& m) { m["contact_database_patterns"] = {"Library/Notes/%.sqlite"}; },
         "Unsafe contact database path pattern in rules file."},
        {"pattern climbing",
         [](Json& m) { m["contact_database_patterns"] = {"Library/AddressBook/../../x"}; },
         "Unsafe contact database path pattern in rules file."},
        {"pattern with quote",
         [](Json& m) { m["contact_database_patterns"] = {"Library/AddressBook/%' OR 1=1 --"}; },
         "Unsafe contact database path pattern in rules file."},
        {"pattern with drive", [](Json& m) { m["contact_database_patterns"] = {"Library/AddressBook/C:x"}; },
         "Unsafe contact database path pattern in rules file."},
        {"pattern not text", [](Json& m) { m["contact_database_patterns"] = {5}; },
         "Unsafe contact database path pattern in rules file."},
        {"pattern too long",
         [](Json& m) { m["contact_database_patterns"] = {"Library/Contacts/" + std::string(164, 'a')}; },
         "Unsafe contact database path pattern in rules file."},
        {"pattern longest",
         [](Json& m) { m["contact_database_patterns"] = {"Library/Contacts/" + std::string(163, 'a')}; },
         "valid"},
    });
}

TEST(ManifestValidation, RuleChecksInOrder) {
    // A rule's keys, name and version range are checked before its lists. A name is trimmed, may
    // not be blank or missing, and is limited to 80 characters. max_major may be null, meaning no
    // upper bound, or at most 100. min_major must be a readable number of 0 or more and may be
    // given as text. Errors about a rule's contents quote the rule's name.
    run_cases({
        {"rule not an object", [](Json& m) { m["rules"][1] = "iOS 17"; },
         "Each iOS compatibility rule must be a JSON object."},
        {"unknown rule keys",
         [](Json& m) {
             // As at the top level, the alphabetically first unknown key, color, is the one
             // reported.
             first_rule(m)["zz"] = 1;
             first_rule(m)["color"] = 1;
         },
         "Unsupported compatibility rule field: color"},
        {"blank name", [](Json& m) { first_rule(m)["name"] = "   "; },
         "A compatibility rule has an invalid name."},
        {"no name", [](Json& m) { first_rule(m).erase("name"); },
         "A compatibility rule has an invalid name."},
        {"name not text", [](Json& m) { first_rule(m)["name"] = 14; },
         "A compatibility rule has an invalid name."},
        {"name 81 characters", [](Json& m) { first_rule(m)["name"] = std::string(81, 'n'); },
         "A compatibility rule has an invalid name."},
        {"name 80 characters of two bytes",
         [](Json& m) {
             // Eighty copies of a two-byte UTF-8 sequence make 160 bytes but 80 characters, and
             // this passes while 81 single-byte characters fail. So the name limit counts
             // characters, not bytes.
             first_rule(m)["name"] = [] {
                 std::string s;
                 for (int i = 0; i < 80; ++i)
                     s += "\xc3\xa9";
                 return s;
             }();
         },
         "valid"},
        {"reversed range",
         [](Json& m) {
             // A range whose minimum is above its maximum is rejected even though each bound is in
             // range by itself.
             first_rule(m)["min_major"] = 17;
             first_rule(m)["max_major"] = 16;
         },
         "Invalid iOS version range in iOS 14 to 16."},
        {"max 100", [](Json& m) { first_rule(m)["max_major"] = 100; }, "valid"},
        {"max 101", [](Json& m) { first_rule(m)["max_major"] = 101; },
         "Invalid iOS version range in iOS 14 to 16."},
        {"max null", [](Json& m) { first_rule(m)["max_major"] = nullptr; }, "valid"},
        {"min negative", [](Json& m) { first_rule(m)["min_major"] = -1; },
         "Invalid iOS version range in iOS 14 to 16."},
        {"min null", [](Json& m) { first_rule(m)["min_major"] = nullptr; },
         "Invalid iOS version range in iOS 14 to 16."},
        {"min unreadable", [](Json& m) { first_rule(m)["min_major"] = "fourteen"; },
         "Invalid iOS version range in iOS 14 to 16."},
        {"min as text", [](Json& m) { first_rule(m)["min_major"] = "14"; }, "valid"},
        {"text fields not a list", [](Json& m) { first_rule(m)["message_text_fields"] = "text"; },
         "message_text_fields must be a JSON array."},
        {"text fields null", [](Json& m) { first_rule(m)["message_text_fields"] = nullptr; },
         "message_text_fields must be a JSON array."},
        {"17 text fields",
         [](Json& m) {
             // Seventeen entries are one over the limit of 16 for message_text_fields.
             first_rule(m)["message_text_fields"] = Json::array();
             for (int i = 0; i < 17; ++i)
                 first_rule(m)["message_text_fields"].push_back("text");
         },
         "message_text_fields contains too many entries."},
        {"16 empty text fields",
         [](Json& m) {
             // Sixteen blank entries pass. The count is checked, but blanks are allowed here and
             // are dropped later, as the loaded-manifest test shows.
             first_rule(m)["message_text_fields"] = Json::array();
             for (int i = 0; i < 16; ++i)
                 first_rule(m)["message_text_fields"].push_back(" ");
         },
         "valid"},
        {"65-character field", [](Json& m) { first_rule(m)["message_text_fields"] = {std::string(65, 'a')}; },
         "message_text_fields contains an invalid value."},
        {"field with NUL", [](Json& m) { first_rule(m)["message_text_fields"] = {std::string("te\0xt", 5)}; },
         "message_text_fields contains an invalid value."},
        {"field not text", [](Json& m) { first_rule(m)["message_text_fields"] = {nullptr}; },
         "message_text_fields contains an invalid value."},
        {"list checked before names",
         [](Json& m) {
             // The field list holds an unsafe name and notes is not an array, yet the notes error
             // wins. So the shape of every list is checked before the content of any field name.
             first_rule(m)["message_text_fields"] = {"bad name"};
             first_rule(m)["notes"] = "x";
         },
         "notes must be a JSON array."},
        {"field with blank", [](Json& m) { first_rule(m)["message_text_fields"] = {"message text"}; },
         "Unsafe database field name in iOS 14 to 16."},
        {"field with semicolon",
         [](Json& m) { first_rule(m)["message_text_fields"] = {"text;DROP TABLE message"}; },
         "Unsafe database field name in iOS 14 to 16."},
        {"field with quote", [](Json& m) { first_rule(m)["attributed_body_fields"] = {"a\"b"}; },
         "Unsafe database field name in iOS 14 to 16."},
        {"field starting with digit", [](Json& m) { first_rule(m)["attributed_body_fields"] = {"1body"}; },
         "Unsafe database field name in iOS 14 to 16."},
        {"field non-ASCII letter",
         [](Json& m) {
             // Field names also reject blanks, semicolons, quotes and a leading digit. The two
             // escaped bytes form a letter outside ASCII, as the case name says, and that letter
             // is rejected too.
             first_rule(m)["attributed_body_fields"] = {"b\xc3\xb6"
                                                        "dy"};
         },
         "Unsafe database field name in iOS 14 to 16."},
        {"marker without slash",
         [](Json& m) { first_rule(m)["attachment_markers"] = {"Library/SMS/Attachments"}; },
         "Unsafe attachment marker in iOS 14 to 16: Library/SMS/Attachments"},
        {"marker climbing",
         [](Json& m) { first_rule(m)["attachment_markers"] = {"Library/SMS/../Attachments/"}; },
         "Unsafe attachment marker in iOS 14 to 16: Library/SMS/../Attachments/"},
        {"marker elsewhere", [](Json& m) { first_rule(m)["attachment_markers"] = {"Library/Mail/"}; },
         "Unsafe attachment marker in iOS 14 to 16: Library/Mail/"},
        {"marker with colon", [](Json& m) { first_rule(m)["attachment_markers"] = {"Library/SMS/C:/"}; },
         "Unsafe attachment marker in iOS 14 to 16: Library/SMS/C:/"},
        {"marker double slash", [](Json& m) { first_rule(m)["attachment_markers"] = {"Library/SMS//x/"}; },
         "Unsafe attachment marker in iOS 14 to 16: Library/SMS//x/"},
        {"marker with backslashes",
         [](Json& m) { first_rule(m)["attachment_markers"] = {"Library\\SMS\\Attachments\\"}; }, "valid"},
        {"9 markers",
         [](Json& m) {
             // Markers must end with a slash, stay under Library/SMS, and contain no "..", colon
             // or double slash. Backslash separators are accepted and stored as written. Nine
             // markers are too many.
             first_rule(m)["attachment_markers"] = Json::array();
             for (int i = 0; i < 9; ++i)
                 first_rule(m)["attachment_markers"].push_back("Library/SMS/");
         },
         "attachment_markers contains too many entries."},
        {"241-character note", [](Json& m) { first_rule(m)["notes"] = {std::string(241, 'n')}; },
         "notes contains an invalid value."},
        {"9 notes",
         [](Json& m) {
             // Nine notes are too many, and a single note of 241 characters is invalid.
             first_rule(m)["notes"] = Json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
         },
         "notes contains too many entries."},
        {"default rule empty", [](Json& m) { m["default_rule"] = Json::object(); }, "valid"},
        {"default rule null", [](Json& m) { m["default_rule"] = nullptr; }, "valid"},
        {"default rule bad",
         [](Json& m) {
             // The default rule goes through the same checks as listed rules, and its errors quote
             // its own name. An empty or null default_rule is accepted.
             m["default_rule"] = {{"name", "Fallback"}, {"message_text_fields", {"x y"}}};
         },
         "Unsafe database field name in Fallback."},
        {"default rule not object", [](Json& m) { m["default_rule"] = "generic"; },
         "Each iOS compatibility rule must be a JSON object."},
    });
}

// The validated fields keep the input's key order and append app_update_url, from the config
// default, at the end. Numbers written as text become numbers, and strings are trimmed. The first
// pattern, once its backslashes and trailing space are normalised, equals the third, so only two
// patterns remain. published is kept as given because local validation does not check times.
TEST(ManifestValidation, LoadedManifestKeepsKeyOrderAndCleansValues) {
    const Json input = Json::parse(R"({
        "rules_version": "7",
        "min_app_version": " 1.2 ",
        "rules": [{"name": "  Only  ", "max_major": 16.9,
                   "message_text_fields": [" text ", "", "body"],
                   "attachment_markers": ["Library\\SMS\\Attachments\\"]}],
        "schema_version": 1.0,
        "contact_database_patterns": ["Library\\AddressBook\\%.sqlitedb ", "Library/Contacts/%.abcddb",
                                      "Library/AddressBook/%.sqlitedb"],
        "published": "informational only"
    })");
    const LoadedManifest manifest = validate_manifest(input, false, test_config());
    std::vector<std::string> keys;
    for (const auto& item : manifest.fields.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"rules_version", "min_app_version", "rules", "schema_version",
                                              "contact_database_patterns", "published", "app_update_url"}));
    EXPECT_EQ(manifest.fields["rules_version"], 7);
    EXPECT_EQ(manifest.fields["schema_version"], 1);
    EXPECT_EQ(manifest.fields["min_app_version"], "1.2");
    EXPECT_EQ(manifest.fields["app_update_url"], "https://www.rules.test/download/");
    EXPECT_EQ(manifest.fields["contact_database_patterns"],
              Json::array({"Library/AddressBook/%.sqlitedb", "Library/Contacts/%.abcddb"}));
    EXPECT_EQ(manifest.rules_version, 7);
    EXPECT_EQ(manifest.published(), QStringLiteral("informational only"));
    // source stays empty because validate_manifest does not set it; the loaded manifests in the
    // loading tests report built-in or signed download.
    EXPECT_TRUE(manifest.source.isEmpty());

    ASSERT_EQ(manifest.rules.size(), 1U);
    const IOSRule& rule = manifest.rules.front();
    EXPECT_EQ(rule.name, QStringLiteral("Only"));
    // An absent min_major becomes 0, and max_major 16.9 is cut down to 16.
    EXPECT_EQ(rule.min_major, 0);
    EXPECT_EQ(rule.max_major, 16);
    // The entry " text " is trimmed and the empty entry is dropped. An absent
    // attributed_body_fields takes its own default, attributedBody.
    EXPECT_EQ(rule.message_text_fields, (QStringList{QStringLiteral("text"), QStringLiteral("body")}));
    EXPECT_EQ(rule.attributed_body_fields, QStringList{QStringLiteral("attributedBody")})
        << "per-field default";
    EXPECT_EQ(rule.attachment_markers, QStringList{QStringLiteral("Library\\SMS\\Attachments\\")})
        << "stored as written";
    EXPECT_TRUE(rule.notes.isEmpty()) << "notes default to nothing";

    // With no default_rule in the input, the default takes generic_rule's name, markers and notes,
    // and has no upper version bound.
    const IOSRule generic = generic_rule();
    EXPECT_EQ(manifest.default_rule.name, QStringLiteral("Generic compatibility rules"));
    EXPECT_EQ(manifest.default_rule.attachment_markers,
              (QStringList{QStringLiteral("Library/SMS/Attachments/"), QStringLiteral("Library/SMS/")}));
    EXPECT_EQ(manifest.default_rule.notes, generic.notes);
    EXPECT_FALSE(manifest.default_rule.max_major.has_value());

    // An explicitly empty array stays empty instead of taking the default, so an absent list and
    // an empty list are treated differently.
    Json empty_fields = test::sample_manifest(1);
    empty_fields["rules"][0]["message_text_fields"] = Json::array();
    EXPECT_TRUE(
        validate_manifest(empty_fields, false, test_config()).rules.front().message_text_fields.isEmpty());
}

// Formats a time in ISO form with milliseconds. For the UTC times used here the text carries the
// UTC marker.
std::string iso(const QDateTime& t) {
    return t.toString(Qt::ISODateWithMs).toStdString();
}

TEST(ManifestValidation, SignedManifestMetadataAndTimes) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A fixed offset two hours ahead of UTC, used to show that written offsets are honoured.
    const QTimeZone plus_two(2 * 3600);
    run_cases(
        {
            {"valid", [](Json&) {}, "valid"},
            {"no key id", [](Json& m) { m.erase("key_id"); },
             "The rules file was signed for an unknown key ID."},
            {"other key id", [](Json& m) { m["key_id"] = "quillbrook-rules-2025-01"; },
             "The rules file was signed for an unknown key ID."},
            {"other algorithm", [](Json& m) { m["signature_algorithm"] = "RSA-PSS-SHA256"; },
             "The rules file declares an unsupported signature algorithm."},
            {"no published", [](Json& m) { m.erase("published"); }, "The rules file is missing published."},
            {"blank published", [](Json& m) { m["published"] = "  "; },
             "The rules file is missing published."},
            {"unreadable published", [](Json& m) { m["published"] = "yesterday"; },
             "The rules file has an invalid published timestamp."},
            {"published not text", [](Json& m) { m["published"] = 20260101; },
             "The rules file has an invalid published timestamp."},
            {"impossible date", [](Json& m) { m["published"] = "2026-02-30T00:00:00Z"; },
             "The rules file has an invalid published timestamp."},
            {"no expires", [](Json& m) { m.erase("expires"); }, "The rules file is missing expires."},
            {"published 23 hours ahead",
             [&](Json& m) {
                 // Twenty-three hours ahead is accepted and 25 hours is rejected, so the allowed
                 // clock skew lies between them. expires is pushed 30 days out so that only the
                 // publication time is being tested.
                 m["published"] = iso(now.addSecs(23 * 3600));
                 m["expires"] = iso(now.addDays(30));
             },
             "valid"},
            {"published 25 hours ahead",
             [&](Json& m) {
                 m["published"] = iso(now.addSecs(25 * 3600));
                 m["expires"] = iso(now.addDays(30));
             },
             "The rules file publication time is unexpectedly in the future."},
            {"offset honoured",
             [&](Json& m) {
                 // 23 hours ahead in UTC, written in a zone two hours ahead of UTC.
                 m["published"] =
                     now.addSecs(23 * 3600).toTimeZone(plus_two).toString(Qt::ISODate).toStdString();
                 m["expires"] = iso(now.addDays(30));
             },
             "valid"},
            {"expired",
             [&](Json& m) {
                 m["published"] = iso(now.addDays(-30));
                 // An expiry one second in the past already counts as expired.
                 m["expires"] = iso(now.addSecs(-1));
             },
             "The signed iOS rules file has expired."},
            {"expires before published",
             [&](Json& m) {
                 // Twelve hours ahead is within the allowed skew, so the failure comes from
                 // expires falling before published.
                 m["published"] = iso(now.addSecs(12 * 3600));
                 m["expires"] = iso(now.addSecs(3600));
             },
             "The rules file expires before it was published."},
            {"valid 370 days",
             [&](Json& m) {
                 // One day back to 369 days ahead is a 370-day span, which is valid. Adding an
                 // hour is still valid, but 371 days fails, so the cap lies between 370 days plus
                 // one hour and 371 days.
                 m["published"] = iso(now.addDays(-1));
                 m["expires"] = iso(now.addDays(369));
             },
             "valid"},
            {"valid 370 days and an hour",
             [&](Json& m) {
                 m["published"] = iso(now.addDays(-1));
                 m["expires"] = iso(now.addDays(369).addSecs(3600));
             },
             "valid"},
            {"valid 371 days",
             [&](Json& m) {
                 m["published"] = iso(now.addDays(-1));
                 m["expires"] = iso(now.addDays(370));
             },
             "The rules file validity period is too long."},
            {"date only and Z forms",
             [&](Json& m) {
                 // A date-only published value and a hand-formatted expiry with milliseconds and a
                 // Z suffix are both accepted.
                 m["published"] = now.addDays(-2).date().toString(Qt::ISODate).toStdString();
                 m["expires"] =
                     now.addDays(10).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "Z";
             },
             "valid"},
        },
        true);
    // The built-in manifest is not held to the signed-manifest fields.
    Json unsigned_manifest = test::sample_manifest(1);
    // These values would fail remote checks but pass local validation. With remote set to true,
    // the key_id check is the first to fail.
    unsigned_manifest["expires"] = "long ago";
    unsigned_manifest["key_id"] = "anything";
    EXPECT_EQ(outcome(unsigned_manifest, false), QStringLiteral("valid"));
    EXPECT_EQ(outcome(unsigned_manifest, true),
              QStringLiteral("The rules file was signed for an unknown key ID."));
}

TEST(RulesManifest, IosMajorTakesTheLeadingNumber) {
    // Leading spaces and tabs are skipped and the digits before the first dot are taken. Text
    // before the number, an empty string or a blank string give nullopt. A 20-digit number is not
    // wrapped or clamped; the test only requires a result above 100.
    EXPECT_EQ(ios_major(QStringLiteral("17.2.1")), 17);
    EXPECT_EQ(ios_major(QStringLiteral(" 16")), 16);
    EXPECT_EQ(ios_major(QStringLiteral("\t9.3.6")), 9);
    EXPECT_EQ(ios_major(QStringLiteral("18")), 18);
    EXPECT_EQ(ios_major(QStringLiteral("iOS 17")), std::nullopt);
    EXPECT_EQ(ios_major(QString()), std::nullopt);
    EXPECT_EQ(ios_major(QStringLiteral("   ")), std::nullopt);
    EXPECT_GT(*ios_major(QStringLiteral("99999999999999999999.1")), 100) << "huge numbers stay huge";
}

} // namespace
} // namespace qb
