// Checking a rules manifest: every field's type, size and safety, in a fixed order.
#include "common/error.h"
#include "common/text.h"
#include "compat/rules_manifest.h"
#include "compat/trust.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace qb {

using Json = nlohmann::ordered_json;

namespace {

// Every top-level key a manifest may have; any other key makes validate_manifest refuse the whole
// file.
const char* const TOP_LEVEL_KEYS[] = {"schema_version",
                                      "rules_version",
                                      "rules",
                                      "default_rule",
                                      "min_app_version",
                                      "app_update_url",
                                      "contact_database_patterns",
                                      "key_id",
                                      "signature_algorithm",
                                      "published",
                                      "expires"};
// The only keys a rule object may have, checked by parse_rule before any value is read.
const char* const RULE_KEYS[] = {
    "name", "min_major", "max_major", "message_text_fields", "attributed_body_fields", "attachment_markers",
    "notes"};

QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
std::string ss(const QString& text) {
    return text.toStdString();
}

// Characters (code points), not UTF-16 units: the limits are about what a person reads.
qsizetype char_count(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate followed by a low one is counted only through its low half, so each
        // pair adds one; a lone surrogate counts as one character.
        if (!(text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())) {
            ++count;
        }
    }
    return count;
}

// The first key outside the allowed set, in code-point order (UTF-8 byte order is code-point order).
std::optional<std::string> first_unknown_key(const Json& object, const char* const* allowed, size_t count) {
    // Unknown keys are gathered into an ordered set so the one reported is the smallest, whatever
    // order the object keeps its keys in.
    std::set<std::string> unknown;
    for (const auto& item : object.items()) {
        if (std::find_if(allowed, allowed + count, [&](const char* k) { return item.key() == k; }) ==
            allowed + count) {
            unknown.insert(item.key());
        }
    }
    if (unknown.empty()) {
        return std::nullopt;
    }
    return *unknown.begin();
}

// Cuts a finite double to a whole number held within plus or minus 9e18, inside the qint64 range:
// 3.9 gives 3, -3.9 gives -3 and 1e19 gives 9e18.
qint64 saturate(double value) {
    const double limit = 9.0e18;
    if (value >= limit) {
        return static_cast<qint64>(limit);
    }
    if (value <= -limit) {
        return -static_cast<qint64>(limit);
    }
    return static_cast<qint64>(std::trunc(value));
}

// A whole number from a JSON value: an integer, a number with its fraction cut off, or a decimal
// string. Booleans, null and everything else are not whole numbers.
std::optional<qint64> whole_number(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<qint64>();
    // An unsigned value above the qint64 maximum is held at that maximum, which then fails every
    // range check.
    case Json::value_t::number_unsigned: {
        const auto v = value.get<quint64>();
        return v > static_cast<quint64>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(v);
    }
    case Json::value_t::number_float: {
        const double v = value.get<double>();
        // Infinity and NaN are not whole numbers; every other float is truncated through saturate.
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        return saturate(v);
    }
    case Json::value_t::string:
        // Text such as " 12 " reads as 12, while "1.5" or "12abc" gives no number.
        return parse_whole_number(qs(value.get<std::string>()));
    default:
        return std::nullopt;
    }
}

// Absent, null, false, zero and empty values all count as 0 for the two version numbers.
bool is_falsy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return true;
    case Json::value_t::boolean:
        return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // A number of any kind is falsy only when its value is zero, so 0, 0.0 and -0.0 all are.
        return value.get<double>() == 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object:
        // Empty text, an empty array and an empty object are falsy; a non-empty text such as "0"
        // is not.
        return value.empty();
    default:
        return false;
    }
}

// Points at the value inside object, or is null when the key is missing, which lets callers tell
// an absent key from a null value.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Text of an optional text field: absent or null give `fallback`; any other non-text value is refused.
std::optional<QString> text_field(const Json& object, const char* key, const QString& fallback) {
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return fallback;
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    return qs(value->get<std::string>());
}

// One list field of a rule: the default when absent, else an array of at most max_items texts of at
// most max_chars characters each, trimmed, with empty entries dropped after the count is checked.
QStringList _safe_string_list(const Json& rule, const char* field, qsizetype max_items, qsizetype max_chars,
                              const QStringList& fallback) {
    const Json* value = member(rule, field);
    // Only a missing key gives the fallback; a null value is not an array and is refused.
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_array()) {
        throw Error(QStringLiteral("%1 must be a JSON array.").arg(QLatin1String(field)));
    }
    // The count is taken on the raw array, so blank entries count toward max_items even though
    // they are dropped below.
    if (static_cast<qsizetype>(value->size()) > max_items) {
        throw Error(QStringLiteral("%1 contains too many entries.").arg(QLatin1String(field)));
    }
    QStringList result;
    for (const Json& item : *value) {
        // Only text is taken: a number or null turned into text could pass as a column name.
        if (!item.is_string()) {
            throw Error(QStringLiteral("%1 contains an invalid value.").arg(QLatin1String(field)));
        }
        const QString text = qs(item.get<std::string>()).trimmed();
        // The length limit applies after trimming and counts code points; an embedded NUL
        // character is refused.
        if (char_count(text) > max_chars || text.contains(QChar(0))) {
            throw Error(QStringLiteral("%1 contains an invalid value.").arg(QLatin1String(field)));
        }
        if (!text.isEmpty()) {
            result.append(text);
        }
    }
    return result;
}

// Column names are later placed into SQL text, so only plain identifiers pass.
bool is_identifier(const QString& name) {
    // Only ASCII passes, so the UTF-16 length is also the character count. The first character
    // must be a letter or "_": "attributedBody" passes, "2text" and "my-col" do not.
    if (name.isEmpty() || name.size() > 64) {
        return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!(alpha || (i > 0 && c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

bool is_safe_marker(const QString& marker) {
    // Backslashes are read as slashes only in this copy, so "Library\SMS\" passes the test but is
    // stored by parse_rule as written. The marker must end in "/", so it names a folder under
    // Library/SMS/.
    const QString path = QString(marker).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.startsWith(QLatin1String("Library/SMS/")) && path.endsWith(QLatin1Char('/')) &&
           !path.contains(QLatin1String("..")) && !path.contains(QLatin1Char(':')) &&
           !path.contains(QLatin1String("//"));
}

IOSRule parse_rule(const Json& data) {
    if (!data.is_object()) {
        throw Error(QStringLiteral("Each iOS compatibility rule must be a JSON object."));
    }
    if (const auto key = first_unknown_key(data, RULE_KEYS, std::size(RULE_KEYS))) {
        throw Error(QStringLiteral("Unsupported compatibility rule field: %1").arg(qs(*key)));
    }
    // The generic rule supplies the three field lists a rule leaves out; notes default to an empty
    // list instead.
    const IOSRule generic = generic_rule();
    IOSRule rule;
    // A name that is absent, null or not text becomes empty here and is refused together with the
    // other bad names; the limit is 80 code points after trimming.
    const std::optional<QString> name = text_field(data, "name", QString());
    rule.name = name ? name->trimmed() : QString();
    if (rule.name.isEmpty() || char_count(rule.name) > 80) {
        throw Error(QStringLiteral("A compatibility rule has an invalid name."));
    }
    const QString bad_range = QStringLiteral("Invalid iOS version range in %1.").arg(rule.name);
    qint64 min_major = 0;
    // A present min_major must be a whole number, so even null is refused; max_major may be absent
    // or null, meaning no upper bound.
    if (const Json* value = member(data, "min_major")) {
        const auto number = whole_number(*value);
        if (!number) {
            throw Error(bad_range);
        }
        min_major = *number;
    }
    std::optional<qint64> max_major;
    if (const Json* value = member(data, "max_major"); value != nullptr && !value->is_null()) {
        max_major = whole_number(*value);
        if (!max_major) {
            throw Error(bad_range);
        }
    }
    // Both bounds are checked as qint64 before the narrowing casts, so the casts always fit in
    // int: min 5 with max 3 is refused, min 5 with no max is kept open-ended.
    if (min_major < 0 || min_major > 100 || (max_major && (*max_major < min_major || *max_major > 100))) {
        throw Error(bad_range);
    }
    rule.min_major = static_cast<int>(min_major);
    if (max_major) {
        rule.max_major = static_cast<int>(*max_major);
    }
    rule.message_text_fields =
        _safe_string_list(data, "message_text_fields", 16, 64, generic.message_text_fields);
    rule.attributed_body_fields =
        _safe_string_list(data, "attributed_body_fields", 16, 64, generic.attributed_body_fields);
    rule.attachment_markers =
        _safe_string_list(data, "attachment_markers", 8, 160, generic.attachment_markers);
    rule.notes = _safe_string_list(data, "notes", 8, 240, QStringList());
    // The identifier and marker checks run on the finished lists, so defaults taken from the
    // generic rule are checked too, after trimming and after blanks are dropped.
    for (const QStringList* fields : {&rule.message_text_fields, &rule.attributed_body_fields}) {
        for (const QString& field : *fields) {
            if (!is_identifier(field)) {
                throw Error(QStringLiteral("Unsafe database field name in %1.").arg(rule.name));
            }
        }
    }
    for (const QString& marker : rule.attachment_markers) {
        if (!is_safe_marker(marker)) {
            throw Error(QStringLiteral("Unsafe attachment marker in %1: %2").arg(rule.name, marker));
        }
    }
    return rule;
}

// isLetterOrNumber accepts letters and digits of any script, not only ASCII ones.
bool is_pattern_char(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('/') ||
           c == QLatin1Char('%') || c == QLatin1Char('+') || c == QLatin1Char('-');
}

QStringList _validate_contact_patterns(const Json* value) {
    // Absent or null gives no patterns, the same result as an empty array.
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_array() || value->size() > 10) {
        throw Error(QStringLiteral("contact_database_patterns must be an array with at most 10 entries."));
    }
    const QString unsafe = QStringLiteral("Unsafe contact database path pattern in rules file.");
    QStringList result;
    for (const Json& item : *value) {
        if (!item.is_string()) {
            throw Error(unsafe);
        }
        // Backslashes become slashes before trimming; the checks below run on this normalised
        // text, which is also what is stored.
        const QString pattern =
            qs(item.get<std::string>()).replace(QLatin1Char('\\'), QLatin1Char('/')).trimmed();
        const bool safe = (pattern.startsWith(QLatin1String("Library/AddressBook/")) ||
                           pattern.startsWith(QLatin1String("Library/Contacts/"))) &&
                          char_count(pattern) <= 180 && !pattern.contains(QLatin1String("..")) &&
                          !pattern.contains(QLatin1Char(':')) && !pattern.contains(QLatin1String("//")) &&
                          !pattern.contains(QChar(0)) &&
                          std::all_of(pattern.cbegin(), pattern.cend(), is_pattern_char);
        if (!safe) {
            throw Error(unsafe);
        }
        // Entries equal after normalisation are kept once, at the position of the first; the
        // 10-entry limit was applied to the raw array before this.
        if (!result.contains(pattern)) {
            result.append(pattern);
        }
    }
    return result;
}

// Reads exactly `digits` ASCII digits at `pos`.
std::optional<int> digits_at(const QString& text, qsizetype& pos, int digits) {
    // On failure pos is left where it was; on success it moves past the digits.
    if (pos + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const ushort c = text.at(pos + i).unicode();
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return value;
}

bool take(const QString& text, qsizetype& pos, QChar c) {
    if (pos < text.size() && text.at(pos) == c) {
        ++pos;
        return true;
    }
    return false;
}

// ISO 8601: a date, optionally followed by "T" (or a blank) and a time of hours with optional minutes,
// seconds and fraction, optionally followed by a UTC offset. Returns the instant in UTC.
std::optional<QDateTime> parse_iso8601(const QString& text) {
    qsizetype pos = 0;
    const auto year = digits_at(text, pos, 4);
    if (!year || !take(text, pos, QLatin1Char('-'))) {
        return std::nullopt;
    }
    const auto month = digits_at(text, pos, 2);
    if (!month || !take(text, pos, QLatin1Char('-'))) {
        return std::nullopt;
    }
    const auto day = digits_at(text, pos, 2);
    if (!day) {
        return std::nullopt;
    }
    // QDate rejects impossible days such as 31 in a 30-day month, and year 0000 is refused as
    // well.
    const QDate date(*year, *month, *day);
    if (*year < 1 || !date.isValid()) {
        return std::nullopt;
    }
    // A bare date stands for midnight UTC.
    if (pos == text.size()) {
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    // Either "T" or a blank separates the date from the time.
    if (!(take(text, pos, QLatin1Char('T')) || take(text, pos, QLatin1Char(' ')))) {
        return std::nullopt;
    }
    const auto hour = digits_at(text, pos, 2);
    if (!hour) {
        return std::nullopt;
    }
    int minute = 0;
    int second = 0;
    int msec = 0;
    if (take(text, pos, QLatin1Char(':'))) {
        const auto m = digits_at(text, pos, 2);
        if (!m) {
            return std::nullopt;
        }
        minute = *m;
        if (take(text, pos, QLatin1Char(':'))) {
            const auto s = digits_at(text, pos, 2);
            if (!s) {
                return std::nullopt;
            }
            second = *s;
            // Fraction digits are read as milliseconds: scale falls 100, 10, 1 and then 0, so ".5"
            // gives 500 ms and ".123456" gives 123 ms, with digits past the third read but
            // ignored; one to nine digits are allowed.
            if (take(text, pos, QLatin1Char('.')) || take(text, pos, QLatin1Char(','))) {
                int count = 0;
                int scale = 100;
                while (pos < text.size() && text.at(pos).unicode() >= '0' && text.at(pos).unicode() <= '9') {
                    msec += (text.at(pos).unicode() - '0') * scale;
                    scale /= 10;
                    ++pos;
                    ++count;
                }
                if (count == 0 || count > 9) {
                    return std::nullopt;
                }
            }
        }
    }
    // The ranges are checked after all parts are read, so "24:00" and "23:59:60" are refused.
    if (*hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    qint64 offset_seconds = 0;
    // Anything left after the time must be an offset that ends the text; "Z" passes only because
    // _parse_timestamp turns it into "+00:00" first.
    if (pos < text.size()) {
        const QChar sign = text.at(pos);
        if (sign != QLatin1Char('+') && sign != QLatin1Char('-')) {
            return std::nullopt;
        }
        ++pos;
        const auto oh = digits_at(text, pos, 2);
        if (!oh) {
            return std::nullopt;
        }
        // The colon between offset hours and minutes is optional, so "+0530" and "+05:30" both
        // work, but offset seconds are read only in the colon form.
        const bool colon = take(text, pos, QLatin1Char(':'));
        const auto om = digits_at(text, pos, 2);
        if (!om || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        int os = 0;
        if (colon && take(text, pos, QLatin1Char(':'))) {
            const auto s = digits_at(text, pos, 2);
            if (!s || *s > 59) {
                return std::nullopt;
            }
            os = *s;
        }
        if (pos != text.size()) {
            return std::nullopt;
        }
        // "+05:30" gives 19800 seconds, "-05:30" gives -19800.
        offset_seconds =
            (static_cast<qint64>(*oh) * 3600 + *om * 60 + os) * (sign == QLatin1Char('-') ? -1 : 1);
    }
    // The wall time is built as UTC and then shifted back by the offset, so "10:00+02:00" gives
    // 08:00 UTC.
    const QDateTime local(date, QTime(*hour, minute, second, msec), Qt::UTC);
    return local.addSecs(-offset_seconds);
}

QDateTime _parse_timestamp(const Json& data, const char* field) {
    const Json* value = member(data, field);
    QString text;
    // A value that is neither text nor null is reported as invalid; absent, null or blank text is
    // reported as missing.
    if (value != nullptr && value->is_string()) {
        text = qs(value->get<std::string>()).trimmed();
    } else if (value != nullptr && !value->is_null()) {
        throw Error(QStringLiteral("The rules file has an invalid %1 timestamp.").arg(QLatin1String(field)));
    }
    if (text.isEmpty()) {
        throw Error(QStringLiteral("The rules file is missing %1.").arg(QLatin1String(field)));
    }
    // Every "Z" in the text is replaced, not only a trailing one; a "Z" anywhere else makes the
    // parse fail.
    text.replace(QLatin1Char('Z'), QLatin1String("+00:00"));
    const std::optional<QDateTime> parsed = parse_iso8601(text);
    if (!parsed) {
        throw Error(QStringLiteral("The rules file has an invalid %1 timestamp.").arg(QLatin1String(field)));
    }
    return *parsed;
}

Json to_json(const QStringList& list) {
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(ss(item));
    }
    return array;
}

} // namespace

IOSRule generic_rule() {
    IOSRule rule;
    rule.name = QStringLiteral("Generic compatibility rules");
    rule.min_major = 0;
    rule.message_text_fields = {QStringLiteral("text")};
    rule.attributed_body_fields = {QStringLiteral("attributedBody")};
    rule.attachment_markers = {QStringLiteral("Library/SMS/Attachments/"), QStringLiteral("Library/SMS/")};
    rule.notes = {QStringLiteral("Generic schema-driven compatibility rules are active.")};
    return rule;
}
LoadedManifest validate_manifest(const Json& data, bool remote, const RulesConfig& config,
                                 const QDateTime& now) {
    if (!data.is_object()) {
        throw Error(QStringLiteral("The iOS rules response was not a JSON object."));
    }
    if (const auto key = first_unknown_key(data, TOP_LEVEL_KEYS, std::size(TOP_LEVEL_KEYS))) {
        throw Error(QStringLiteral("Unsupported top-level rules field: %1").arg(qs(*key)));
    }
    LoadedManifest manifest;
    // fields starts as a copy of the input and has normalised values written over it below, so
    // later readers see rules_version 3 where the file held "3" or 3.0.
    manifest.fields = data;

    // A missing or falsy version reads as 0 and a value that is not a whole number as absent:
    // false gives 0, true gives nothing, 2.7 gives 2.
    const auto read_version = [&](const char* key) -> std::optional<qint64> {
        const Json* value = member(data, key);
        if (value == nullptr || is_falsy(*value)) {
            return 0;
        }
        return whole_number(*value);
    };
    const std::optional<qint64> schema = read_version("schema_version");
    if (!schema) {
        throw Error(QStringLiteral("The rules file has an unreadable schema_version."));
    }
    if (*schema != RULES_SCHEMA_VERSION) {
        throw Error(QStringLiteral("Unsupported rules schema version %1; expected %2.")
                        .arg(*schema)
                        .arg(RULES_SCHEMA_VERSION));
    }
    const std::optional<qint64> rules_version = read_version("rules_version");
    // The range 1 to 1,000,000 is checked on the qint64 before it is narrowed to int.
    if (!rules_version || *rules_version < 1 || *rules_version > 1000000) {
        throw Error(QStringLiteral("The rules file is missing a valid rules_version."));
    }
    manifest.schema_version = static_cast<int>(*schema);
    manifest.rules_version = static_cast<int>(*rules_version);
    manifest.fields["schema_version"] = manifest.schema_version;
    manifest.fields["rules_version"] = manifest.rules_version;

    const Json* rules = member(data, "rules");
    if (rules == nullptr || !rules->is_array() || rules->empty() || rules->size() > 32) {
        throw Error(QStringLiteral("The rules file must contain between 1 and 32 iOS rules."));
    }
    // Rules are parsed in file order, and the first invalid one ends validation with its own
    // error.
    for (const Json& rule : *rules) {
        manifest.rules.push_back(parse_rule(rule));
    }
    const Json* default_rule = member(data, "default_rule");
    // A falsy default_rule (absent, null, false or an empty object) gives the generic rule; any
    // other value must be a valid rule object.
    manifest.default_rule =
        default_rule != nullptr && !is_falsy(*default_rule) ? parse_rule(*default_rule) : generic_rule();

    // Absent or null gives "0" and a non-text value is refused; the 32-character limit applies
    // after trimming.
    const std::optional<QString> min_app = text_field(data, "min_app_version", QStringLiteral("0"));
    if (!min_app || char_count(min_app->trimmed()) > 32) {
        throw Error(QStringLiteral("min_app_version is invalid."));
    }
    manifest.min_app_version = min_app->trimmed();
    manifest.fields["min_app_version"] = ss(manifest.min_app_version);

    // A null or non-text address is checked as an empty one and so fails the test.
    QString app_update_url = config.default_app_update_url;
    // An absent key keeps the configured default, which is then checked just like a given address.
    if (const Json* value = member(data, "app_update_url")) {
        app_update_url = value->is_string() ? qs(value->get<std::string>()) : QString();
    }
    manifest.app_update_url = _validate_https_url(app_update_url.trimmed(), config.trusted_update_hosts,
                                                  QStringLiteral("app update"));
    manifest.fields["app_update_url"] = ss(manifest.app_update_url);

    manifest.contact_database_patterns =
        _validate_contact_patterns(member(data, "contact_database_patterns"));
    manifest.fields["contact_database_patterns"] = to_json(manifest.contact_database_patterns);

    // The signature fields and timestamps are checked only for remote manifests; a local file need
    // not carry them.
    if (remote) {
        const auto text_of = [&](const char* key) {
            const Json* value = member(data, key);
            return value != nullptr && value->is_string() ? qs(value->get<std::string>()).trimmed()
                                                          : QString();
        };
        if (text_of("key_id") != QLatin1String(RULES_KEY_ID)) {
            throw Error(QStringLiteral("The rules file was signed for an unknown key ID."));
        }
        if (text_of("signature_algorithm") != QLatin1String(RULES_SIGNATURE_ALGORITHM)) {
            throw Error(QStringLiteral("The rules file declares an unsupported signature algorithm."));
        }
        const QDateTime published = _parse_timestamp(data, "published");
        const QDateTime expires = _parse_timestamp(data, "expires");
        const QDateTime now_utc = now.toUTC();
        // A publication time up to one day after now is accepted; anything later is refused.
        if (published.toMSecsSinceEpoch() > now_utc.toMSecsSinceEpoch() + 86400LL * 1000) {
            throw Error(QStringLiteral("The rules file publication time is unexpectedly in the future."));
        }
        if (expires <= now_utc) {
            throw Error(QStringLiteral("The signed iOS rules file has expired."));
        }
        if (expires <= published) {
            throw Error(QStringLiteral("The rules file expires before it was published."));
        }
        // Whole days are rounded down, so a period of 370 days and 23 hours still passes, while
        // 371 days does not.
        const qint64 whole_days =
            (expires.toMSecsSinceEpoch() - published.toMSecsSinceEpoch()) / (86400LL * 1000);
        if (whole_days > 370) {
            throw Error(QStringLiteral("The rules file validity period is too long."));
        }
    }
    return manifest;
}
} // namespace qb
