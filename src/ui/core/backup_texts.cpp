/*
 * Builds the display texts for one backup. The kind, security and date pieces are joined into the
 * two-line list entry and the one-line summary; the kind comes from is_minimal_backup on the
 * folder path. Long paths are cut to their last three parts behind an ellipsis.
 */
#include "ui/core/backup_texts.h"

#include "minimal_backup/storage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace qb {

QString _backup_kind_text(const BackupInfo& info) {
    return is_minimal_backup(info.path) ? QStringLiteral("Reduced backup") : QStringLiteral("Full backup");
}

QString _backup_security_text(const BackupInfo& info) {
    return info.encrypted ? QStringLiteral("Encrypted") : QStringLiteral("Unencrypted");
}

QString _backup_date_text(const BackupInfo& info) {
    return info.last_backup.isEmpty() ? QStringLiteral("Backup date unavailable") : info.last_backup;
}

QString _backup_list_text(const BackupInfo& info) {
    QString text = info.device_name + QLatin1Char('\n') + _backup_date_text(info) +
                   QStringLiteral(" \u2022 ") + _backup_security_text(info) + QStringLiteral(" \u2022 ") +
                   _backup_kind_text(info);
    // A backup of iOS 9 or earlier says so, since the person may wonder why an old backup is listed.
    if (info.format == BackupFormat::Mbdb) {
        text += QStringLiteral(" \u2022 ") + backup_version_text(info);
    }
    return text;
}

QString _backup_summary_line(const BackupInfo& info) {
    return info.device_name + QStringLiteral(" - ") + backup_version_text(info) + QStringLiteral(" - ") +
           _backup_date_text(info) + QStringLiteral(" - ") + _backup_security_text(info) +
           QStringLiteral(" - ") + _backup_kind_text(info);
}

QString _short_backup_path(const QString& path) {
    const QString normal = QDir::fromNativeSeparators(path);
    // The drive or root counts as one part: "C:/", "/", or a network share's "//server".
    static const QRegularExpression root_pattern(QStringLiteral("^([A-Za-z]:/?|//[^/]+/?|/)"));
    const QRegularExpressionMatch root = root_pattern.match(normal);
    // The root is stripped before splitting, so it is not taken as an empty or drive part.
    const QString rest = root.hasMatch() ? normal.mid(root.capturedLength()) : normal;
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The root counts as one part. "/a/b" has 2 parts plus the root, 3 in all, and is shown whole;
    // "/a/b/c/d" has 5 and becomes "…/b/c/d" with the root dropped.
    const qsizetype count = parts.size() + (root.hasMatch() ? 1 : 0);
    if (count <= 3) {
        // A short path comes back as given, only with native separators.
        return QDir::toNativeSeparators(path);
    }
    const QString separator = QDir::separator();
    return QStringLiteral("\u2026") + separator + parts.mid(parts.size() - 3).join(separator);
}

QString _selected_backup_prefix(const BackupInfo& info) {
    return QStringLiteral("Source: ") + _short_backup_path(info.path);
}

QString _backup_count_text(qint64 count) {
    // A negative count shows as 0, which takes the plural: "Found 0 local backups".
    const qint64 n = std::max<qint64>(0, count);
    return QStringLiteral("Found %1 local backup%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace qb
