/*
 * Turns the attachment rows of a Messages database into files and descriptions for an export.
 * get_attachments reads a message's rows in row-id order. _usable_attachments drops plugin
 * payloads, and _attachment_kind sorts each row into image, video, audio or document by MIME type
 * or extension. attachment_relative_path cuts a device path down to its manifest path, and
 * export_attachment looks that path up in the backup and copies the file out under a name made
 * unique against used_names. used_names holds the lower-cased names already written, and
 * export_attachment adds to it only after a copy succeeds.
 */
#include "exporter/attachments.h"

#include "backup/backup_reader.h"
#include "compat/rules_manifest.h"
#include "exporter/message_text.h"
#include "exporter/sql_values.h"

#include <QRegularExpression>
#include <QSet>

namespace qb {
namespace {

// The last extension of a path's final component, dot included, lower-cased by the caller. A name that
// only starts with dots (".profile") has none.
QString extension_of(const QString& path) {
    // Both separators count, since the path may use either form. lastIndexOf gives -1 when there
    // is none, so mid(0) keeps the whole path.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QStringView name = QStringView(path).mid(slash + 1);
    // Leading dots are skipped so a hidden file's dot is not taken as its extension. For
    // ".profile", first is 1 and the last dot is at 0, so there is no extension; "a.tar.gz" gives
    // ".gz".
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == u'.') {
        ++first;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < first) {
        return {};
    }
    return name.mid(dot).toString();
}

// The file name for a copied attachment: the last part of its manifest path. That text comes from the
// Messages database, so names that would point elsewhere ("", ".", "..") become "attachment" and
// characters no file system accepts in a name become "_".
QString output_name(const QString& relative_path) {
    // Control characters and the characters Windows forbids in names are replaced one for one, so
    // "x:y?.jpg" becomes "x_y_.jpg".
    static const QRegularExpression reserved(QStringLiteral("[<>:\"/\\\\|?*\\x{0}-\\x{1f}]"));
    // section(-1) takes the text after the last slash, so a path ending in "/" gives an empty
    // name, which is caught below.
    QString name = relative_path.section(u'/', -1);
    name.replace(reserved, QStringLiteral("_"));
    if (name.isEmpty() || name == u"." || name == u"..") {
        return QStringLiteral("attachment");
    }
    return name;
}

// "stem_n.ext" for the first n from 2 whose lower-cased form is not taken yet.
QString unique_name(const QString& name, const QSet<QString>& used) {
    // Comparisons use lower-cased names because a case-insensitive file system treats "IMG.JPG"
    // and "img.jpg" as one file.
    if (!used.contains(name.toLower())) {
        return name;
    }
    const QString extension = extension_of(name);
    // The number goes before the extension. With "img.jpg" and "img_2.jpg" both taken, "IMG.JPG"
    // tries "IMG_2.JPG" and then returns "IMG_3.JPG".
    const QString stem = name.left(name.size() - extension.size());
    for (qint64 n = 2;; ++n) {
        // Joined by hand: a name from the backup may hold "%1" itself.
        const QString candidate = stem + u'_' + QString::number(n) + extension;
        if (!used.contains(candidate.toLower())) {
            return candidate;
        }
    }
}

} // namespace

std::pair<std::optional<QString>, QString> export_attachment(BackupReader& reader,
                                                             const std::optional<QString>& relative_path,
                                                             const QString& output_folder,
                                                             QSet<QString>& used_names,
                                                             const std::optional<AttachmentChoice>& choice) {
    // A row without a path cannot be located in the backup at all.
    if (!relative_path || relative_path->isEmpty()) {
        return {std::nullopt, ATTACHMENT_REFERENCED_UNAVAILABLE};
    }
    // A skip from the review is honoured before the backup is touched.
    if (choice && choice->skip) {
        return {std::nullopt, ATTACHMENT_EXCLUDED};
    }
    // The name is picked before the copy but recorded in used_names only at the end, so a failed
    // attachment leaves its name free for the next one.
    const QString name = unique_name(output_name(*relative_path), used_names);
    const QString target = output_folder + u'/' + name;
    try {
        const FileCandidates candidates = reader.find_file_candidates(*relative_path);
        std::optional<ManifestRow> chosen;
        // A chosen candidate must match on identifier, domain and path together. If the backup no
        // longer lists that exact row, the attachment fails rather than falling back to another
        // row.
        if (choice && !choice->candidate.file_id.isEmpty()) {
            for (const ManifestRow& row : candidates.rows) {
                if (row.file_id == choice->candidate.file_id && row.domain == choice->candidate.domain &&
                    row.relative_path == choice->candidate.relative_path) {
                    chosen = row;
                    break;
                }
            }
            if (!chosen) {
                return {std::nullopt, ATTACHMENT_PROCESSING_FAILED}; // the chosen file is gone
            }
        } else if (candidates.rows.size() > 1) {
            return {std::nullopt, ATTACHMENT_NEEDS_REVIEW}; // never guess between stored files
        } else if (candidates.rows.empty()) {
            return {std::nullopt, ATTACHMENT_REFERENCED_UNAVAILABLE};
        } else {
            // Exactly one row, so it is used without review.
            chosen = candidates.rows.front();
        }
        // A row whose stored bytes are not in the backup (missing, empty, linked away, a bad identifier)
        // is content missing from the backup, not a failure of this export.
        if (!reader.payload_available(*chosen)) {
            return {std::nullopt, ATTACHMENT_REFERENCED_UNAVAILABLE};
        }
        // The copy lands at target. Any other std::exception from the lookup or the copy becomes
        // processing_failed for this attachment only.
        reader.extract_manifest_row(chosen, target);
    } catch (const OperationCancelled&) {
        throw; // a cancel stops the export; it is not a failure of this one attachment
    } catch (const std::exception&) {
        return {std::nullopt, ATTACHMENT_PROCESSING_FAILED};
    }
    used_names.insert(name.toLower());
    return {target, ATTACHMENT_AVAILABLE};
}

std::vector<AttachmentRecord> get_attachments(SqliteDb& db, qint64 message_id) {
    std::vector<AttachmentRecord> records;
    try {
        // The ORDER BY keeps a message's attachments in row-id order, so exports list them the
        // same way on each run.
        SqliteStatement& rows = db.cached(QStringLiteral(
            "SELECT a.ROWID, a.filename, a.mime_type, a.transfer_name, a.total_bytes "
            "FROM message_attachment_join maj JOIN attachment a ON a.ROWID = maj.attachment_id "
            "WHERE maj.message_id = ? ORDER BY a.ROWID"));
        rows.bind(1, message_id);
        while (rows.step()) {
            records.push_back({rows.int64(0), sql_values::text(rows, 1), sql_values::text(rows, 2),
                               sql_values::text(rows, 3), sql_values::whole_number(rows, 4)});
        }
        // Resets the cached statement so the next call can bind and step it again.
        rows.reset();
    } catch (const SqliteError& error) {
        throw AttachmentQueryError(QStringLiteral("Attachment query failed for message %1: %2")
                                       .arg(QString::number(message_id), error.message()));
    }
    return records;
}

std::vector<AttachmentRecord> _usable_attachments(SqliteDb& db, qint64 message_id) {
    std::vector<AttachmentRecord> usable;
    // A record is kept only when neither its stored filename nor its transfer name is a plugin
    // payload name, as _is_plugin_payload_name judges it.
    for (AttachmentRecord& record : get_attachments(db, message_id)) {
        if (!_is_plugin_payload_name(record.filename) && !_is_plugin_payload_name(record.transfer_name)) {
            usable.push_back(std::move(record));
        }
    }
    return usable;
}

QString _attachment_kind(const AttachmentRecord& attachment) {
    // The MIME type decides first; extensions are consulted only when it names none of the three
    // media families.
    const QString mime = attachment.mime_type.value_or(QString()).toLower();
    if (mime.startsWith(u"image/")) {
        return QStringLiteral("image");
    }
    if (mime.startsWith(u"video/")) {
        return QStringLiteral("video");
    }
    if (mime.startsWith(u"audio/")) {
        return QStringLiteral("audio");
    }
    static const QSet<QString> images = {
        QStringLiteral(".bmp"),  QStringLiteral(".gif"),  QStringLiteral(".jpg"),  QStringLiteral(".png"),
        QStringLiteral(".tif"),  QStringLiteral(".jpeg"), QStringLiteral(".tiff"), QStringLiteral(".webp"),
        QStringLiteral(".heic"), QStringLiteral(".heif")};
    static const QSet<QString> videos = {
        QStringLiteral(".avi"), QStringLiteral(".m4v"), QStringLiteral(".mov"), QStringLiteral(".mp4"),
        QStringLiteral(".mpg"), QStringLiteral(".wmv"), QStringLiteral(".mpeg")};
    static const QSet<QString> audio = {QStringLiteral(".aac"), QStringLiteral(".amr"),
                                        QStringLiteral(".caf"), QStringLiteral(".m4a"),
                                        QStringLiteral(".mp3"), QStringLiteral(".wav")};
    // The name as sent is preferred to the phone path, and both are lower-cased so the extension
    // matches the sets. The transfer name "Voice.M4A" gives ".m4a" and therefore "audio".
    const QString transfer_name = attachment.transfer_name.value_or(QString()).toLower();
    const QString name =
        transfer_name.isEmpty() ? attachment.filename.value_or(QString()).toLower() : transfer_name;
    const QString extension = extension_of(name);
    if (images.contains(extension)) {
        return QStringLiteral("image");
    }
    if (videos.contains(extension)) {
        return QStringLiteral("video");
    }
    if (audio.contains(extension)) {
        return QStringLiteral("audio");
    }
    // Anything unrecognised is a document, including a record with no MIME type and no names.
    return QStringLiteral("document");
}

std::optional<QString> attachment_relative_path(const std::optional<QString>& filename,
                                                const QString& ios_version) {
    // An absent or empty filename returns before rule_for_ios is called.
    if (!filename || filename->isEmpty()) {
        return std::nullopt; // no rule needed to know there is nothing to find
    }
    return _attachment_relative_path_with_markers(filename, rule_for_ios(ios_version).attachment_markers);
}

std::optional<QString> _attachment_relative_path_with_markers(const std::optional<QString>& filename,
                                                              const QStringList& markers) {
    if (!filename || filename->isEmpty()) {
        return std::nullopt;
    }
    QString path = *filename;
    // Backslashes become slashes so markers written with "/" also match Windows-style paths.
    path.replace(u'\\', u'/');
    // Markers are tried in list order, not by position in the path, so the first marker in the
    // list that is found wins even if another occurs earlier. The path is kept from that marker
    // on: "/var/mobile/Library/SMS/Attachments/ab/x.jpg" with the marker "Library/SMS/Attachments"
    // gives "Library/SMS/Attachments/ab/x.jpg".
    for (const QString& marker : markers) {
        // An empty marker would match at 0 and return the whole path, so it is skipped.
        if (marker.isEmpty()) {
            continue;
        }
        const qsizetype at = path.indexOf(marker);
        if (at >= 0) {
            return path.mid(at);
        }
    }
    return std::nullopt;
}

} // namespace qb
