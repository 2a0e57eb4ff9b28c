// quillbrook-cli rules [--check] [--json]: the active iOS compatibility rules, and optionally the
// outcome of an online check for newer signed rules (which installs them when they qualify).
#include "cli/command.h"
#include "common/app_version.h"
#include "compat/rules_manifest.h"
#include "compat/rules_update.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace qb::cli {
namespace {

using Json = nlohmann::ordered_json;

// Reports the active iOS compatibility rules as text or JSON, optionally after an online check for
// newer rules. run_rules runs the check first when --check is given and only then reads
// current_rules_info. result_json turns the check's outcome into the nested check object and
// leaves out the optional fields that are absent. The command registers under the name rules.
Json result_json(const RulesUpdateResult& result) {
    Json json = Json::object();
    json["status"] = result.status.toStdString();
    json["current_rules_version"] = result.current_rules_version;
    // A missing remote version is written as JSON null rather than left out, unlike the optional
    // fields below.
    json["remote_rules_version"] =
        result.remote_rules_version ? Json(*result.remote_rules_version) : Json(nullptr);
    if (result.min_app_version) {
        json["min_app_version"] = result.min_app_version->toStdString();
    }
    if (result.app_update_url) {
        json["app_update_url"] = result.app_update_url->toStdString();
    }
    if (result.published) {
        json["published"] = result.published->toStdString();
    }
    json["message"] = result.message.toStdString();
    return json;
}

int run_rules(Args& args, Io& io) {
    const bool check = args.flag(QStringLiteral("--check"));
    const bool as_json = args.flag(QStringLiteral("--json"));
    args.finish();

    std::optional<RulesUpdateResult> result;
    if (check) {
        io.status(QStringLiteral("Checking for newer iOS compatibility rules..."));
        result = check_for_rule_updates(app_version());
    }
    // Read after the check, so an installed update is what gets reported as active.
    const RulesInfo info = current_rules_info();

    if (as_json) {
        Json json = Json::object();
        json["rules_version"] = info.rules_version;
        json["source"] = info.source.toStdString();
        json["published"] = info.published.toStdString();
        if (result) {
            json["check"] = result_json(*result);
        }
        // The JSON is indented by two spaces with non-ASCII characters escaped, and invalid UTF-8
        // in any text is replaced instead of making dump throw.
        io.out << QString::fromStdString(json.dump(2, ' ', true, Json::error_handler_t::replace)) << "\n";
        return EXIT_OK;
    }
    // Without --check only the active rules are shown; the check's message line follows when a
    // check ran.
    io.out << "QBK Export Rules v" << info.rules_version << " (" << info.source << ")\n";
    if (!info.published.isEmpty()) {
        io.out << "Published: " << info.published << "\n";
    }
    if (result) {
        io.out << result->message << "\n";
    }
    return EXIT_OK;
}

const Register registration(Command{QStringLiteral("rules"), QStringLiteral("rules [--check] [--json]"),
                                    run_rules});

} // namespace
} // namespace qb::cli
