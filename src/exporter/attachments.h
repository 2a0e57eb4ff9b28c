#pragma once

#include "common/error.h"
#include "common/sqlite.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qb {

class BackupReader;

// What happened to one attachment reference.
inline const QString ATTACHMENT_AVAILABLE = QStringLiteral("available");
inline const QString ATTACHMENT_NOT_PRESENT = QStringLiteral("not_present");
inline const QString ATTACHMENT_REFERENCED_UNAVAILABLE = QStringLiteral("referenced_unavailable");
inline const QString ATTACHMENT_UNSUPPORTED = QStringLiteral("unsupported");
inline const QString ATTACHMENT_EXCLUDED = QStringLiteral("excluded");
inline const QString ATTACHMENT_PROCESSING_FAILED = QStringLiteral("processing_failed");
inline const QString ATTACHMENT_NEEDS_REVIEW = QStringLiteral("needs_review");

// The attachment tables could not be queried.
class AttachmentQueryError : public Error {
public:
    explicit AttachmentQueryError(QString message) : Error(std::move(message)) {}
};

// One row of "attachment".
struct AttachmentRecord {
    qint64 rowid = 0;
    std::optional<QString> filename; // the path the file had on the phone
    std::optional<QString> mime_type;
    std::optional<QString> transfer_name; // the name as sent
    std::optional<qint64> total_bytes;
};

// One manifest row that could hold an attachment, as the candidate review shows it.
struct AttachmentCandidate {
    QString file_id;
    QString domain;
    QString relative_path;
    QString match_type;  // "exact" or "suffix"
    QString source_path; // the plain backup's stored file, resolved; empty when not available
    std::optional<qint64> size;
};

// What the person decided for an attachment path with several candidates: skip it, or use one row.
struct AttachmentChoice {
    bool skip = false;
    AttachmentCandidate candidate; // used when not skipping (file_id, domain, relative_path)
};

// Copies one attachment out of the backup into output_folder under the last part of its path, made
// unique (without regard to case) against used_names ("IMG.JPG", "IMG_2.JPG", ...). Returns the copied
// file and "available", or absent and the status that says why not; never throws. A name is taken into
// used_names only when the copy succeeded.
std::pair<std::optional<QString>, QString>
export_attachment(BackupReader& reader, const std::optional<QString>& relative_path,
                  const QString& output_folder, QSet<QString>& used_names,
                  const std::optional<AttachmentChoice>& choice = {});

// The attachments of a message, by attachment row id. Fails with AttachmentQueryError.
std::vector<AttachmentRecord> get_attachments(SqliteDb& db, qint64 message_id);

// The same without rich-link and iMessage-app preview data.
std::vector<AttachmentRecord> _usable_attachments(SqliteDb& db, qint64 message_id);

// "image", "video", "audio" or "document".
QString _attachment_kind(const AttachmentRecord& attachment);

// The manifest path of an attachment's device path: from the first of the iOS version's attachment
// markers found in it to the end; absent when it has none.
std::optional<QString> attachment_relative_path(const std::optional<QString>& filename,
                                                const QString& ios_version = {});

// The same with the markers given directly.
std::optional<QString> _attachment_relative_path_with_markers(const std::optional<QString>& filename,
                                                              const QStringList& markers);

} // namespace qb
