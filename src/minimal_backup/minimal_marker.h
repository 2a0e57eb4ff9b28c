#pragma once

#include "backup/backup_reader.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The content of the marker file at the top of a minimal backup (its name is MINIMAL_MARKER).
namespace qb {

struct MissingPayload {
    QString file_id;
    QString domain;
    QString relative_path;
};

struct MinimalMarker {
    QString created_utc; // utc_timestamp_text
    QString source_device_name;
    QString source_ios_version;
    bool encrypted = false;
    qint64 retained_payload_files = 0;
    qint64 manifest_selected_files = 0;
    std::vector<MissingPayload> missing_selected_payloads;
    qint64 retained_payload_bytes = 0;
    std::optional<qint64> source_backup_bytes;
    qint64 copied_files = 0;
    std::optional<SmsDatabaseValidation> messages_validation; // present once verification has passed
};

// A moment as ISO 8601 in UTC: "2024-05-01T12:34:56.123456+00:00", the fraction left out when it is 0.
QString utc_timestamp_text(qint64 unix_usecs);

// The marker file's bytes: a JSON object with two-space indentation and a fixed key order, non-ASCII
// characters escaped as \u sequences, no line end after the closing brace.
QByteArray minimal_marker_json(const MinimalMarker& marker);

} // namespace qb
