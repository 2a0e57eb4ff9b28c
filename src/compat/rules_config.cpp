#include "compat/rules_config.h"

#include "common/assets.h"

#include <QCoreApplication>
#include <mutex>

namespace qb {
namespace {

RulesConfig build_config() {
    RulesConfig c;
    const QString domain = QStringLiteral(QB_VENDOR_DOMAIN).toLower();
    const QString rules_host = QStringLiteral(QB_RULES_HOST).toLower();
    c.trusted_rule_hosts = {domain, QStringLiteral("www.") + domain};
    c.trusted_update_hosts = c.trusted_rule_hosts;
    c.rules_url = QStringLiteral("https://%1/rules/ios_rules.json").arg(rules_host);
    c.rules_signature_url = QStringLiteral("https://%1/rules/ios_rules.sig").arg(rules_host);
    c.default_app_update_url = QStringLiteral(QB_APP_UPDATE_URL);
    c.public_key_path = resource_path(QStringLiteral("assets/ios_rules_public.pem"));
    c.builtin_manifest_path = resource_path(QStringLiteral("assets/ios_rules.json"));
    return c;
}

} // namespace

RulesConfig rules_config() {
    // The asset paths depend on where the application runs from, which is known only once the Qt
    // application object exists; until then nothing is remembered.
    static std::mutex mutex;
    static std::optional<RulesConfig> cached;
    const std::lock_guard lock(mutex);
    if (cached) {
        return *cached;
    }
    RulesConfig config = build_config();
    if (QCoreApplication::instance() != nullptr) {
        cached = config;
    }
    return config;
}

} // namespace qb
