// quillbrook-cli device [--json]: what the Pre-Check page sees: the device tools, Apple's device service,
// the attached iPhone, its trust, encryption, storage and USB link.
#include "cli/command.h"
#include "common/escape.h"
#include "direct_backup/device_state.h"

#include <QDir>
#include <nlohmann/json.hpp>

namespace qb::cli {
namespace {

using Json = nlohmann::ordered_json;

// Flattens the device state into one ordered object; insertion order fixes both the JSON key order
// and the order of the plain-text lines in run. Unknown encryption becomes null, and the last two
// keys are computed from the state.
Json to_json(const DirectBackupState& state) {
    Json json;
    json["tools_ready"] = state.tools_ready;
    json["tools_path"] = QDir::toNativeSeparators(state.tools_path).toStdString();
    json["service_present"] = state.service_present;
    json["service_running"] = state.service_running;
    json["service_name"] = state.service_name.toStdString();
    json["service_display_name"] = state.service_display_name.toStdString();
    json["udid"] = state.udid.toStdString();
    json["device_ids"] = Json::array();
    for (const QString& id : state.device_ids) {
        json["device_ids"].push_back(id.toStdString());
    }
    json["device_count"] = state.device_count;
    json["multiple_devices"] = state.multiple_devices;
    json["device_name"] = state.device_name.toStdString();
    json["product_type"] = state.product_type.toStdString();
    json["ios_version"] = state.ios_version.toStdString();
    json["trusted"] = state.trusted;
    json["backup_encryption_enabled"] =
        state.backup_encryption_enabled ? Json(*state.backup_encryption_enabled) : Json(nullptr);
    json["used_data_bytes"] = state.used_data_bytes;
    json["total_data_bytes"] = state.total_data_bytes;
    json["usb_connection_class"] = state.usb_connection_class.toStdString();
    json["usb_connection_label"] = state.usb_connection_label.toStdString();
    json["error"] = state.error.toStdString();
    json["service_starts_on_demand"] = state.service_starts_on_demand;
    json["device_connected"] = state.device_connected();
    json["ready_to_backup"] = state.ready_to_backup();
    return json;
}

// One field as text for a terminal; the phone's own name is the user's and may hold control characters.
QString plain(const Json& value) {
    // Null prints as "undetermined", strings are escaped, arrays are joined with ", " item by
    // item, and anything else uses its JSON text, e.g. true or 1024.
    if (value.is_null()) {
        return QStringLiteral("undetermined");
    }
    if (value.is_string()) {
        return escape_control_characters(QString::fromStdString(value.get<std::string>()));
    }
    if (value.is_array()) {
        QStringList items;
        for (const Json& item : value) {
            items << plain(item);
        }
        return items.join(QLatin1String(", "));
    }
    return QString::fromStdString(value.dump());
}

int run(Args& args, Io& io) {
    const bool as_json = args.flag(QStringLiteral("--json"));
    args.finish();
    io.status(QStringLiteral("Checking the device tools, Apple's device service and the iPhone..."));
    const Json json = to_json(inspect_direct_backup_state());
    if (as_json) {
        // Indent of two, non-ASCII written as escapes, and invalid UTF-8 replaced instead of
        // making dump throw.
        io.out << QString::fromStdString(json.dump(2, ' ', true, Json::error_handler_t::replace)) << "\n";
        return EXIT_OK;
    }
    // One "name: value" line per key, in the order to_json added them.
    for (const auto& [name, value] : json.items()) {
        io.out << QString::fromStdString(name) << ": " << plain(value) << "\n";
    }
    return EXIT_OK;
}

const Register registration(Command{QStringLiteral("device"), QStringLiteral("device [--json]"), run});

} // namespace
} // namespace qb::cli
