#pragma once

#include <QSet>
#include <QString>
#include <optional>

// The stored files of a backup as the compaction copies them: found the way the backup reader finds
// them, confined the way it confines them, and always copied (never linked), so a later change to the
// source cannot reach the copy.
namespace qb {

// The stored file of a file identifier: the first of <root>/<first two digits>/<id> and <root>/<id> that
// is a regular file inside the root once links are followed. Absent for an identifier that is not 40
// hexadecimal digits, for a missing file and for a link that leads outside the backup.
std::optional<QString> _payload_source(const QString& backup_root, const QString& file_id);

// Total bytes of the regular files below a folder (links not followed); what cannot be read counts 0.
qint64 _tree_size(const QString& folder);

// Copies one file's content and its access and modification times to destination (folders created,
// an existing file replaced) and returns the bytes copied. Throws qb::Error with one sentence.
qint64 _place_file(const QString& source, const QString& destination);

// Places a row's stored file at <target_root>/<first two digits>/<id>; returns its size, or 0 when the
// source has no usable stored file.
qint64 _place_payload(const QString& source_root, const QString& target_root, const QString& file_id);

// The same operations for many files between one source and one target: the source folder is resolved
// once and each folder of the target is created once, which is what copying a hundred thousand small
// attachments costs most besides the copying itself.
class PayloadCopier {
public:
    PayloadCopier(const QString& source_root, QString target_root);

    std::optional<QString> source(const QString& file_id) const;
    qint64 place_file(const QString& source, const QString& destination);
    // At <target>/<first two digits>/<id>, or with flat at <target>/<id> (the layout of iOS 9 and
    // earlier); 0 when the source has no usable stored file.
    qint64 place_payload(const QString& file_id, bool flat = false);

private:
    QString source_root_;
    QString resolved_root_; // empty when the source folder cannot be resolved
    QString target_root_;
    QSet<QString> made_folders_;
};

} // namespace qb
