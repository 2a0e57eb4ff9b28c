/*
 * Turns a MinimalMarker into the marker file's JSON text, and formats microsecond moments for its
 * created_utc field. The object is an ordered_json, so keys come out in the order they are listed
 * here. Some fields are written as fixed values whatever the marker holds: format, format_version,
 * compaction_strategy and hardlinked_files.
 */
#include "minimal_backup/minimal_marker.h"

#include <QDateTime>
#include <QTimeZone>
#include <nlohmann/json.hpp>

namespace qb {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

QString utc_timestamp_text(qint64 unix_usecs) {
    // Integer division truncates toward zero, so a negative time is moved down to the whole second
    // before it. For example, -1 µs gives seconds -1 and micro 999999, which prints as
    // 1969-12-31T23:59:59.999999+00:00.
    qint64 seconds = unix_usecs / 1000000;
    qint64 micro = unix_usecs % 1000000;
    if (micro < 0) {
        micro += 1000000;
        --seconds;
    }
    QString text = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micro != 0) {
        // The fraction is padded to six digits, so 123 µs becomes ".000123".
        text += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
    }
    return text + QStringLiteral("+00:00");
}

QByteArray minimal_marker_json(const MinimalMarker& marker) {
    Json missing = Json::array();
    for (const MissingPayload& row : marker.missing_selected_payloads) {
        missing.push_back(Json{{"fileID", utf8(row.file_id)},
                               {"domain", utf8(row.domain)},
                               {"relativePath", utf8(row.relative_path)}});
    }
    // An unmeasured source_backup_bytes is written as JSON null, so the key is present either way.
    Json object{
        {"format", "Quillbrook Minimal Backup"},
        {"format_version", 2},
        {"created_utc", utf8(marker.created_utc)},
        {"source_device_name", utf8(marker.source_device_name)},
        {"source_ios_version", utf8(marker.source_ios_version)},
        {"encrypted", marker.encrypted},
        {"retained_payload_files", marker.retained_payload_files},
        {"manifest_selected_files", marker.manifest_selected_files},
        {"missing_selected_payloads", missing},
        {"retained_payload_bytes", marker.retained_payload_bytes},
        {"source_backup_bytes",
         marker.source_backup_bytes ? Json(*marker.source_backup_bytes) : Json(nullptr)},
        {"compaction_strategy", "copy"},
        {"hardlinked_files", 0},
        {"copied_files", marker.copied_files},
        {"note",
         "This package contains only Messages, SMS attachments, Contacts, and backup metadata required "
         "by Quillbrook. It is not a complete restorable iPhone backup."},
    };
    // Unlike source_backup_bytes, this key is left out entirely until verification results exist.
    if (marker.messages_validation) {
        object["messages_validation"] = Json{{"message_count", marker.messages_validation->message_count},
                                             {"chat_count", marker.messages_validation->chat_count},
                                             {"quick_check", utf8(marker.messages_validation->quick_check)}};
    }
    // The replace handler substitutes invalid UTF-8 instead of throwing, so a malformed name
    // cannot stop the marker from being written.
    return QByteArray::fromStdString(object.dump(2, ' ', true, Json::error_handler_t::replace));
}

} // namespace qb
