/*
 * Checks the rules server for a newer signed manifest and installs it into the per-user cache.
 * check_for_rule_updates downloads the manifest, then its signature, verifies and validates them
 * as a remote manifest, and compares the minimum app version and rules version with the active
 * manifest before calling install. install holds a process-wide lock, replaces both cache files,
 * reloads, and accepts the result only if it came from the signed download. Each outcome either
 * returns a RulesUpdateResult with a status text or throws Error with one sentence.
 */
#include "compat/rules_update.h"

#include "common/error.h"
#include "common/fs.h"
#include "common/https_client.h"
#include "compat/rules_manifest.h"
#include "compat/trust.h"

#include <QDir>
#include <QFile>
#include <mutex>

namespace qb {
namespace {

// Signature and validation failures are reported with this prefix followed by the underlying
// message.
const QString SECURITY_PREFIX = QStringLiteral("Security verification rejected the iOS rules update: ");

// Installs replace the cache files and the in-memory manifest; two of them must never interleave.
std::mutex g_install_mutex;

// Nothing is written for this result; e.g. active 5 and remote 4 report "Rules v5".
RulesUpdateResult current_result(int active_version, int remote_version) {
    RulesUpdateResult result;
    result.status = QStringLiteral("current");
    result.current_rules_version = active_version;
    result.remote_rules_version = remote_version;
    result.message =
        QStringLiteral("QBK Export Rules are current (Rules v%1, signature verified).").arg(active_version);
    return result;
}

RulesUpdateResult install(const QByteArray& manifest_bytes, const QByteArray& signature_bytes,
                          int remote_version, const RulesConfig& config) {
    const std::lock_guard lock(g_install_mutex);
    // A check that ran alongside this one may have installed the same or a newer manifest meanwhile.
    const int active_version = load_rules_manifest(false, config)->rules_version;
    // Equal versions also count as current, so repeating a check for the same manifest never
    // rewrites the cache.
    if (remote_version <= active_version) {
        return current_result(active_version, remote_version);
    }
    const QString manifest_path = cached_rules_path();
    const QString signature_path = cached_rules_signature_path();
    {
        // Both files are complete on disk before either replaces a live one.
        AtomicFile manifest(manifest_path);
        AtomicFile signature(signature_path);
        manifest.write(manifest_bytes);
        signature.write(signature_bytes);
        // Signature first: if the second move never happens, the old manifest with the new signature
        // does not verify and the built-in rules take over, never an unsigned mix.
        signature.commit();
        manifest.commit();
    }
    // No reader keeps receiving the old manifest; the forced reload then reads the files just
    // committed and publishes them.
    clear_rules_manifest();
    const auto reloaded = load_rules_manifest(true, config);
    // A reload that fell back to the built-in file means the new files did not verify or validate;
    // the error is thrown although they stay on disk.
    if (reloaded->source != QLatin1String("signed download")) {
        throw Error(QStringLiteral("The signed rules update could not be safely loaded after installation."));
    }
    RulesUpdateResult result;
    result.status = QStringLiteral("updated");
    // current_rules_version is the version active before the install, remote_rules_version the one
    // now loaded.
    result.current_rules_version = active_version;
    result.remote_rules_version = reloaded->rules_version;
    result.published = reloaded->published();
    result.message =
        QStringLiteral("Installed QBK Export Rules v%1 after cryptographic signature verification.")
            .arg(reloaded->rules_version);
    return result;
}

} // namespace

// The request URL, each redirect target and the final answering URL must all pass
// _validate_https_url against the rule hosts, and the body is capped at limit bytes.
QByteArray _download_limited(const QString& url, const QString& app_version, qint64 limit,
                             const QByteArray& media_type, const RulesConfig& config) {
    const QStringList& hosts = config.trusted_rule_hosts;
    HttpsRequest request;
    request.url = _validate_https_url(url, hosts, QStringLiteral("rules"));
    request.user_agent = "Quillbrook-Windows/" + app_version.toUtf8();
    request.headers = {{"Accept", media_type}};
    request.max_bytes = limit;
    request.too_large_message = QStringLiteral("The iOS rules download exceeded the allowed size.");
    // The host list is captured by value, so the callbacks do not depend on config living on.
    request.check_redirect = [hosts](const QString& target) {
        return _validate_https_url(target, hosts, QStringLiteral("rules redirect"));
    };
    request.check_final_url = [hosts](const QString& answered) {
        return _validate_https_url(answered, hosts, QStringLiteral("rules response"));
    };
    request.timeout = config.timeout;
    request.ca_file = config.ca_file;
    request.loopback_port = config.loopback_port;
    return https_get_limited(request).body;
}

RulesUpdateResult check_for_rule_updates(const QString& app_version, const RulesConfig& config) {
    // Loaded before any network access, so a result without a download can still report the
    // version in use.
    const auto active = load_rules_manifest(false, config);

    QByteArray manifest_bytes;
    try {
        manifest_bytes =
            _download_limited(config.rules_url, app_version, RULES_MAX_BYTES, "application/json", config);
    } catch (const HttpStatusError& error) {
        // Only 404 means nothing is published; any other status becomes an error that names the
        // code.
        if (error.status() != 404) {
            throw Error(QStringLiteral("Rules server returned HTTP %1.").arg(error.status()));
        }
        // Nothing published is the normal state, not a failure.
        RulesUpdateResult result;
        result.status = QStringLiteral("unavailable");
        result.current_rules_version = active->rules_version;
        result.message = QStringLiteral("No online iOS rules update is currently published. Quillbrook will "
                                        "continue using Rules v%1 (%2).")
                             .arg(QString::number(active->rules_version),
                                  active->source.isEmpty() ? QStringLiteral("built-in") : active->source);
        return result;
    } catch (const NetworkError& error) {
        throw Error(QStringLiteral("Could not reach the Quillbrook rules server: %1").arg(error.reason()));
    }

    QByteArray signature_bytes;
    try {
        signature_bytes = _download_limited(config.rules_signature_url, app_version,
                                            RULES_SIGNATURE_MAX_BYTES, "text/plain", config);
    } catch (const HttpStatusError&) {
        throw Error(QStringLiteral(
            "The online iOS rules were rejected because the required signature file is unavailable."));
    } catch (const NetworkError& error) {
        throw Error(QStringLiteral("Could not retrieve the iOS rules signature: %1").arg(error.reason()));
    }

    try {
        // The raw downloaded bytes are verified before parsing, and the same bytes are what
        // install writes, so the cached pair verifies the same way on load.
        verify_rules_signature(manifest_bytes, signature_bytes, config.public_key_path);
    } catch (const Error& error) {
        throw Error(SECURITY_PREFIX + error.message());
    }
    if (!is_valid_utf8(manifest_bytes)) {
        throw Error(QStringLiteral("The signed iOS rules file is not valid UTF-8."));
    }
    const std::optional<nlohmann::ordered_json> data = parse_json_bounded(manifest_bytes);
    if (!data) {
        throw Error(QStringLiteral("The signed iOS rules file contains invalid JSON."));
    }
    LoadedManifest remote;
    try {
        remote = validate_manifest(*data, true, config);
    } catch (const Error& error) {
        throw Error(SECURITY_PREFIX + error.message());
    }

    // An older app gets app_update_required even when the remote rules are not newer, and nothing
    // is installed.
    if (compare_versions(app_version, remote.min_app_version) < 0) {
        RulesUpdateResult result;
        result.status = QStringLiteral("app_update_required");
        result.current_rules_version = active->rules_version;
        result.remote_rules_version = remote.rules_version;
        result.min_app_version = remote.min_app_version;
        result.app_update_url = remote.app_update_url;
        result.message = QStringLiteral("New compatibility support requires Quillbrook %1 or newer.")
                             .arg(remote.min_app_version);
        return result;
    }
    // install repeats this comparison under its lock against whatever is active by then.
    if (remote.rules_version <= active->rules_version) {
        return current_result(active->rules_version, remote.rules_version);
    }
    return install(manifest_bytes, signature_bytes, remote.rules_version, config);
}

} // namespace qb
