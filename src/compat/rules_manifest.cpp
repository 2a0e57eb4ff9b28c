// The active rules manifest: loading (signed cache first, then built-in), the process-wide copy, and the
// choice of a rule for an iOS version.
#include "compat/rules_manifest.h"

#include "common/error.h"
#include "common/fs.h"
#include "compat/trust.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace qb {

using Json = nlohmann::ordered_json;

namespace {

// Reads a whole file of at most max_bytes; throws when it cannot be read.
QByteArray read_bounded(const QString& path, qint64 max_bytes, bool& too_large) {
    BoundedRead read = read_file_bounded(path, max_bytes);
    if (read.status == BoundedRead::Status::Unreadable) {
        throw Error(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), read.error));
    }
    too_large = read.status == BoundedRead::Status::TooLarge;
    return std::move(read.bytes);
}

// A rules file's bytes as a manifest from the given source: UTF-8 JSON that passes every check, held to
// the stricter checks of a download unless it is the built-in file. Throws Error with one sentence.
std::shared_ptr<const LoadedManifest> manifest_from_bytes(const QByteArray& bytes, const QString& source,
                                                          const RulesConfig& config) {
    const bool builtin = source == QLatin1String("built-in");
    const std::optional<Json> data = is_valid_utf8(bytes) ? parse_json_bounded(bytes) : std::nullopt;
    if (!data) {
        throw Error(builtin ? QStringLiteral("The built-in iOS rules file is not valid UTF-8 JSON.")
                            : QStringLiteral("The cached iOS rules file is not valid UTF-8 JSON."));
    }
    auto manifest = std::make_shared<LoadedManifest>(validate_manifest(*data, !builtin, config));
    manifest->source = source;
    return manifest;
}

std::shared_ptr<const LoadedManifest> _load_manifest_file(const RulesConfig& config) {
    bool too_large = false;
    const QByteArray bytes = read_bounded(config.builtin_manifest_path, RULES_MAX_BYTES, too_large);
    if (too_large) {
        throw Error(QStringLiteral("The built-in iOS rules file is too large."));
    }
    return manifest_from_bytes(bytes, QStringLiteral("built-in"), config);
}

// The signed rules cache, or nothing when it is missing or does not pass every check. Whatever went
// wrong, the built-in manifest takes over without a message.
std::shared_ptr<const LoadedManifest> _load_cached_signed_manifest(const RulesConfig& config) {
    try {
        const QString manifest_path = cached_rules_path();
        const QString signature_path = cached_rules_signature_path();
        if (!QFileInfo(manifest_path).isFile() || !QFileInfo(signature_path).isFile()) {
            return nullptr;
        }
        bool too_large = false;
        const QByteArray bytes = read_bounded(manifest_path, RULES_MAX_BYTES, too_large);
        const QByteArray signature = read_bounded(signature_path, RULES_SIGNATURE_MAX_BYTES, too_large);
        verify_rules_signature(bytes, signature, config.public_key_path);
        return manifest_from_bytes(bytes, QStringLiteral("signed download"), config);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The process-wide manifest. Readers copy the pointer under the lock and then read an immutable value.
std::mutex g_manifest_mutex;
std::shared_ptr<const LoadedManifest> g_manifest;

std::shared_ptr<const LoadedManifest> current_manifest() {
    const std::lock_guard lock(g_manifest_mutex);
    return g_manifest;
}

void publish(std::shared_ptr<const LoadedManifest> manifest) {
    const std::lock_guard lock(g_manifest_mutex);
    g_manifest = std::move(manifest);
}

QString rules_folder() {
    const std::optional<QString> appdata = platform::appdata_dir();
    const QString folder = (appdata ? *appdata : platform::home_dir()) + QStringLiteral("/Quillbrook");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

QString LoadedManifest::published() const {
    const auto found = fields.find("published");
    return found != fields.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

std::shared_ptr<const LoadedManifest> load_rules_manifest(bool force_reload) {
    if (!force_reload) {
        if (auto manifest = current_manifest()) {
            return manifest;
        }
    }
    return load_rules_manifest(force_reload, rules_config());
}

std::shared_ptr<const LoadedManifest> load_rules_manifest(bool force_reload, const RulesConfig& config) {
    if (!force_reload) {
        if (auto manifest = current_manifest()) {
            return manifest;
        }
    }
    std::shared_ptr<const LoadedManifest> manifest = _load_cached_signed_manifest(config);
    if (!manifest) {
        manifest = _load_manifest_file(config);
    }
    publish(manifest);
    return manifest;
}

void clear_rules_manifest() {
    publish(nullptr);
}

RulesInfo current_rules_info() {
    const auto manifest = load_rules_manifest();
    RulesInfo info;
    info.rules_version = manifest->rules_version;
    info.published = manifest->published();
    info.source = manifest->source.isEmpty() ? QStringLiteral("built-in") : manifest->source;
    return info;
}

std::optional<int> ios_major(const QString& ios_version) {
    qsizetype pos = 0;
    while (pos < ios_version.size() && ios_version.at(pos).isSpace()) {
        ++pos;
    }
    qint64 value = 0;
    qsizetype digits = 0;
    while (pos < ios_version.size() && ios_version.at(pos).unicode() >= '0' &&
           ios_version.at(pos).unicode() <= '9') {
        value = std::min<qint64>(value * 10 + (ios_version.at(pos).unicode() - '0'), 1000000000);
        ++pos;
        ++digits;
    }
    return digits > 0 ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
}

IOSRule rule_for_ios(const QString& ios_version) {
    return rule_for_ios(*load_rules_manifest(), ios_version);
}

IOSRule rule_for_ios(const LoadedManifest& manifest, const QString& ios_version) {
    if (const std::optional<int> major = ios_major(ios_version)) {
        for (const IOSRule& rule : manifest.rules) {
            if (rule.covers(*major)) {
                return rule;
            }
        }
    }
    return manifest.default_rule;
}

QString cached_rules_path() {
    return rules_folder() + QStringLiteral("/ios_rules.json");
}

QString cached_rules_signature_path() {
    return rules_folder() + QStringLiteral("/ios_rules.sig");
}

} // namespace qb
