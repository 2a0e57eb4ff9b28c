#pragma once

// One export, start to finish: every output is built in a hidden staging folder inside the destination
// and published under its final name with one rename, so a failed or canceled export leaves nothing
// half-written behind. The desktop application and the command line both run exports through here.

#include "backup/discovery.h"
#include "compat/profile.h"
#include "exporter/filters.h"
#include "exporter/html_transcript.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class BackupReader;
class ContactLookup;

using StatusCallback = std::function<void(const QString&)>;

inline const QString EXPORT_FORMAT_PDF = QStringLiteral("PDF only");
inline const QString EXPORT_FORMAT_HTML = QStringLiteral("HTML only");
inline const QString EXPORT_FORMAT_PDF_HTML = QStringLiteral("PDF + HTML");
inline const QString EXPORT_FORMAT_CSV = QStringLiteral("CSV only");
inline const QString EXPORT_FORMAT_ALL = QStringLiteral("PDF + HTML + CSV");
// None of the three, for an export that only writes the JSON Lines file.
inline const QString EXPORT_FORMAT_JSON = QStringLiteral("JSON Lines only");

// Which files a format asks for.
struct ExportOutputs {
    bool pdf = false;
    bool html = false;
    bool csv = false;
};
// An empty format means PDF only.
ExportOutputs export_outputs(const QString& format);

// What one export needs, taken when it starts: the backup and the loaded data set (shared, so that a data
// set dropped meanwhile is not freed under the job) and the applied plan.
struct ExportRequest {
    // The backup.
    QString backup_path;
    std::optional<QString> password; // only for an encrypted backup
    QString ios_version;
    std::optional<BackupInfo> backup; // names the backup folder of the export; absent: "iPhone Backup"
    // An open reader of that backup to use instead of opening another: a command that exports many
    // conversations unlocks an encrypted backup (seconds of key derivation) once, not once per export.
    std::shared_ptr<BackupReader> reader;
    // The loaded data set.
    QString sms_db_path; // the extracted Messages database
    std::shared_ptr<const ContactLookup> contact_lookup;
    std::shared_ptr<const CompatibilityProfile> compatibility_profile;
    // The plan.
    qint64 conversation_id = 0;
    QString conversation_title;
    std::optional<QDate> date_from;
    std::optional<QDate> date_to;
    FilterOptions filter_options;
    QString format = EXPORT_FORMAT_PDF;
    bool include_attachments = true;
    bool attachment_package = false;
    bool heic_pictures = true; // HEIC and HEIF photos also shown as pictures in the transcript
    // Reactions, replies, edits, unsent messages and effects shown as the phone shows them (HTML, PDF and
    // CSV); off, every row is shown as it is stored.
    bool message_relations = true;
    bool jsonl = false;        // also write conversation.jsonl
    QString destination;
    AttachmentChoices attachment_choices;
    // When the export started (names its folder); the current time when absent.
    std::optional<QDateTime> started_at;
    // Receives the transcript's limitation notes (attachments that are not in the export, and why).
    std::function<void(const QStringList&)> notes;
    // Prints the HTML file to the PDF path; html_to_pdf when empty.
    std::function<void(const QString& html_path, const QString& pdf_path)> print_pdf;
};

// Runs the export and returns the published folder. Status texts go to status; cancellation is honoured
// before the backup is read, after the messages are read, after the transcript is built and before
// publishing. Every failure removes the staging folder, except a failed publish, which keeps it and names
// it in the error.
QString run_export_job(const ExportRequest& request, const StatusCallback& status = {});

// "Backup - {device} - 2024-03-05 1607", made safe as a folder name.
QString _backup_export_folder_name(const std::optional<BackupInfo>& backup);

// The path itself when nothing exists there, else with " (2)", " (3)", ... appended.
QString _unique_export_path(const QString& path);

// destination / backup folder / conversation folder / "2024-03-05 160712", made unique.
QString _export_folder_path(const QString& destination, const std::optional<BackupInfo>& backup,
                            const QString& conversation_title, const QDateTime& started_at);

} // namespace qb
