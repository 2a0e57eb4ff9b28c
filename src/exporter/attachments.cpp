#include "exporter/attachments.h"

#include "compat/rules_manifest.h"
#include "exporter/message_text.h"
#include "exporter/sql_values.h"

#include <QSet>

namespace qb {
namespace {

// The last extension of a path's final component, dot included, lower-cased by the caller. A name that
// only starts with dots (".profile") has none.
QString extension_of(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QStringView name = QStringView(path).mid(slash + 1);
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

} // namespace

std::vector<AttachmentRecord> get_attachments(SqliteDb& db, qint64 message_id) {
    std::vector<AttachmentRecord> records;
    try {
        SqliteStatement& rows = db.cached(QStringLiteral(
            "SELECT a.ROWID, a.filename, a.mime_type, a.transfer_name, a.total_bytes "
            "FROM message_attachment_join maj JOIN attachment a ON a.ROWID = maj.attachment_id "
            "WHERE maj.message_id = ? ORDER BY a.ROWID"));
        rows.bind(1, message_id);
        while (rows.step()) {
            records.push_back({rows.int64(0), sql_values::text(rows, 1), sql_values::text(rows, 2),
                               sql_values::text(rows, 3), sql_values::whole_number(rows, 4)});
        }
        rows.reset();
    } catch (const SqliteError& error) {
        throw AttachmentQueryError(QStringLiteral("Attachment query failed for message %1: %2")
                                       .arg(message_id)
                                       .arg(error.message()));
    }
    return records;
}

std::vector<AttachmentRecord> _usable_attachments(SqliteDb& db, qint64 message_id) {
    std::vector<AttachmentRecord> usable;
    for (AttachmentRecord& record : get_attachments(db, message_id)) {
        if (!_is_plugin_payload_name(record.filename) && !_is_plugin_payload_name(record.transfer_name)) {
            usable.push_back(std::move(record));
        }
    }
    return usable;
}

QString _attachment_kind(const AttachmentRecord& attachment) {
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
    return QStringLiteral("document");
}

std::optional<QString> attachment_relative_path(const std::optional<QString>& filename,
                                                const QString& ios_version) {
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
    path.replace(u'\\', u'/');
    for (const QString& marker : markers) {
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
