#pragma once

#include "compat/rules_config.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// Outcome of an online rules check. status is "unavailable", "app_update_required", "current" or
// "updated"; the optional members are present for the statuses that carry them.
struct RulesUpdateResult {
    QString status;
    int current_rules_version = 1;
    std::optional<int> remote_rules_version;
    std::optional<QString> min_app_version; // app_update_required
    std::optional<QString> app_update_url;  // app_update_required
    std::optional<QString> published;       // updated
    QString message;
};

// A bounded HTTPS download from the trusted rules hosts: the address, every redirect target and the
// answering address are checked, the body may not exceed limit bytes, and the whole exchange is
// limited in time. Throws HttpStatusError, NetworkError or Error.
QByteArray _download_limited(const QString& url, const QString& app_version, qint64 limit,
                             const QByteArray& media_type, const RulesConfig& config = rules_config());

// Fetches the published rules and their signature, checks both, and installs a newer manifest into
// the signed rules cache. Throws Error with a sentence for the user when the check fails; the active
// rules then stay as they were. Safe to call from several threads: installs run one at a time.
RulesUpdateResult check_for_rule_updates(const QString& app_version,
                                         const RulesConfig& config = rules_config());

} // namespace qb
