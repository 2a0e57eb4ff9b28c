/*
 * Builds the ordered JSON objects that the commands print with --json, and turns any such value
 * into text. backup_json emits its keys in the order written here.
 */
#include "cli/json_output.h"

#include <QDir>

namespace qb::cli {

nlohmann::ordered_json backup_json(const BackupInfo& backup) {
    // The path is written with the platform's own separators, and the format is written as its
    // name from backup_format_name, not as a number.
    return nlohmann::ordered_json{{"path", QDir::toNativeSeparators(backup.path).toStdString()},
                                  {"device_name", backup.device_name.toStdString()},
                                  {"product_type", backup.product_type.toStdString()},
                                  {"ios_version", backup.ios_version.toStdString()},
                                  {"serial", backup.serial.toStdString()},
                                  {"last_backup", backup.last_backup.toStdString()},
                                  {"encrypted", backup.encrypted},
                                  {"format", backup_format_name(backup.format).toStdString()}};
}

QString json_text(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace qb::cli
