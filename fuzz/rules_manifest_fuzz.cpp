// Feeds arbitrary bytes through the same steps a downloaded rules manifest takes after its signature
// check: UTF-8 test, JSON parsing, then validation as a built-in and as a signed manifest. Validation
// may refuse with qb::Error; anything else (another exception, a crash, a sanitizer report) is a bug.
#include "common/error.h"
#include "compat/rules_manifest.h"

#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <cstdlib>

namespace {

const qb::RulesConfig& config() {
    static const qb::RulesConfig c = [] {
        qb::RulesConfig value;
        value.trusted_rule_hosts = {QStringLiteral("rules.example.com"),
                                    QStringLiteral("www.rules.example.com")};
        value.trusted_update_hosts = value.trusted_rule_hosts;
        value.default_app_update_url = QStringLiteral("https://rules.example.com/download/");
        return value;
    }();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!qb::is_valid_utf8(bytes)) {
        return 0;
    }
    const auto parsed = qb::parse_json_bounded(bytes);
    if (!parsed) {
        return 0;
    }
    // A fixed instant keeps runs reproducible.
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC); // 2026-01-01
    for (const bool remote : {false, true}) {
        try {
            const qb::LoadedManifest manifest = qb::validate_manifest(*parsed, remote, config(), now);
            // What a caller does next with a valid manifest must hold up too.
            (void)manifest.fields.dump(2, ' ', true);
            (void)manifest.published();
            for (const qb::IOSRule& rule : manifest.rules) {
                if (rule.name.isEmpty() || (rule.max_major && *rule.max_major < rule.min_major)) {
                    std::abort();
                }
            }
        } catch (const qb::Error&) {
        }
    }
    return 0;
}
