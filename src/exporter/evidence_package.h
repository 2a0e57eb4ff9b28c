#pragma once

// The evidence attachment package: numbered copies of the exported attachments in "Attachments", listed
// with their SHA-256 in "Attachment_Index.csv", and the read-only check that re-hashes them later.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qb {

using StatusCallback = std::function<void(const QString&)>;

inline const QString ATTACHMENTS_FOLDER = QStringLiteral("Attachments");
inline const QString ATTACHMENT_INDEX_FILE = QStringLiteral("Attachment_Index.csv");

// One file copied into "Attachments"; the fields are the index columns, in order.
struct EvidenceRecord {
    QString attachment;        // "ATT-0001"
    QString exported_file;     // the evidence name
    QString original_name;     // the attachment's label in the transcript
    QString message_date_time; // "%Y-%m-%d %H:%M:%S %z", empty without a date
    QString direction;         // "Outgoing" or "Incoming"
    QString sender;            // "Me", "{name} ({handle})" or the handle
    QString mime_type;
    qint64 bytes = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    qint64 message_id = 0;
};

// A listed file whose content or size no longer matches the index.
struct ModifiedAttachment {
    QString file;
    QString expected_sha256;
    QString actual_sha256;
    QString expected_bytes; // the index's text, possibly empty
    qint64 actual_bytes = 0;
};

// An index row or condition that cannot be verified.
struct InvalidAttachmentEntry {
    QString file;
    QString reason;
};

// What verify_attachment_package found.
struct AttachmentVerification {
    QString package_dir; // absolute, resolved
    QString index_path;
    qint64 total = 0;
    qint64 verified = 0;
    std::vector<ModifiedAttachment> modified;
    QStringList missing;
    std::vector<InvalidAttachmentEntry> invalid;
    QStringList unexpected;
    QStringList changed_during_check;
    // A crafted index can name millions of files: each list above keeps its first MAX_LISTED_ENTRIES
    // entries, and the entries beyond are only counted here (the report gives the full numbers).
    struct Unlisted {
        qint64 modified = 0;
        qint64 missing = 0;
        qint64 invalid = 0;
        qint64 changed_during_check = 0;
        qint64 unexpected = 0;
    } unlisted;
    bool ok = false;

    qint64 modified_count() const { return static_cast<qint64>(modified.size()) + unlisted.modified; }
    qint64 missing_count() const { return missing.size() + unlisted.missing; }
    qint64 invalid_count() const { return static_cast<qint64>(invalid.size()) + unlisted.invalid; }
    qint64 changed_count() const { return changed_during_check.size() + unlisted.changed_during_check; }
    qint64 unexpected_count() const { return unexpected.size() + unlisted.unexpected; }
};

// How many entries of each kind a verification result lists by name.
inline constexpr qsizetype MAX_LISTED_ENTRIES = 10000;

// "ATT-0001_IMG_0042.HEIC": the number with at least four digits and the cleaned label (else the last
// segment of the device file name, else "attachment"), cut to 120 characters.
QString _evidence_name(qint64 number, const QString& label, const QString& filename);

// "ATT-0001".
QString _evidence_id(qint64 number);

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in 1 MiB pieces. Throws qb::Error.
QString _file_sha256(const QString& path);

// Writes the index (UTF-8 with byte-order mark, CR LF rows, header first), replacing an existing file.
void _write_attachment_index(const QString& path, const std::vector<EvidenceRecord>& records);

// Column names and data rows of an index file's bytes. Throws qb::Error when the bytes are not UTF-8.
struct AttachmentIndexTable {
    QStringList columns;
    std::vector<QStringList> rows;
};
AttachmentIndexTable _parse_attachment_index(const QByteArray& bytes);

// Re-hashes every file the package's index lists and reports modified, missing, invalid, unexpected and
// changed files. Reads only the index and files inside the package's "Attachments" folder; writes
// nothing. Throws qb::Error when the folder is not a package.
AttachmentVerification verify_attachment_package(const QString& folder, const StatusCallback& status = {});

// The same with a hook called after every block read while a listed file is hashed (tests use it to
// change a file in the middle of the check).
using HashBlockHook = std::function<void(const QString& path)>;
AttachmentVerification _verify_attachment_package(const QString& folder, const StatusCallback& status,
                                                  const HashBlockHook& after_block);

// The plain-text report the user saves.
QString format_attachment_verification_report(const AttachmentVerification& result);

} // namespace qb
