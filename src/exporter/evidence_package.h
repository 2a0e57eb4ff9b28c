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
inline const QString EXPORT_MANIFEST_FILE = QStringLiteral("Export_Manifest.csv");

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

// What a check of listed files against their recorded sizes and hashes found. A crafted list can name
// millions of files: each list below keeps its first MAX_LISTED_ENTRIES entries, and the entries beyond
// are only counted in unlisted (the report gives the full numbers).
struct FileCheckFindings {
    qint64 total = 0; // rows of the list
    qint64 verified = 0;
    std::vector<ModifiedAttachment> modified;
    QStringList missing;
    std::vector<InvalidAttachmentEntry> invalid;
    QStringList unexpected;
    QStringList changed_during_check;
    struct Unlisted {
        qint64 modified = 0;
        qint64 missing = 0;
        qint64 invalid = 0;
        qint64 changed_during_check = 0;
        qint64 unexpected = 0;
    } unlisted;

    qint64 modified_count() const { return static_cast<qint64>(modified.size()) + unlisted.modified; }
    qint64 missing_count() const { return missing.size() + unlisted.missing; }
    qint64 invalid_count() const { return static_cast<qint64>(invalid.size()) + unlisted.invalid; }
    qint64 changed_count() const { return changed_during_check.size() + unlisted.changed_during_check; }
    qint64 unexpected_count() const { return unexpected.size() + unlisted.unexpected; }
    // Every listed file matched and nothing else turned up.
    bool clean() const {
        return modified.empty() && missing.isEmpty() && invalid.empty() && unexpected.isEmpty() &&
               changed_during_check.isEmpty() && verified == total;
    }
};

// The transcript files (the HTML, PDF, CSV and JSON Lines files, the notes, the compatibility report and
// the attachment index) checked against Export_Manifest.csv. A package made before the manifest existed
// has none: then manifest_path is empty and nothing here is checked.
struct TranscriptFilesVerification : FileCheckFindings {
    QString manifest_path;
};

// What verify_attachment_package found: the attachments against Attachment_Index.csv, and the transcript
// files against Export_Manifest.csv when the package has one.
struct AttachmentVerification : FileCheckFindings {
    QString package_dir; // absolute, resolved
    QString index_path;
    TranscriptFilesVerification transcript;
    bool ok = false;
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

// Writes Export_Manifest.csv in the folder: one row per named file of that folder (its name, size and
// SHA-256), in the order given, in the index's format. Names of files that do not exist are left out.
// Throws qb::Error when a file cannot be read or the manifest cannot be written.
void write_export_manifest(const QString& folder, const QStringList& file_names);

// Column names and data rows of an index file's bytes. Throws qb::Error when the bytes are not UTF-8.
struct AttachmentIndexTable {
    QStringList columns;
    std::vector<QStringList> rows;
};
AttachmentIndexTable _parse_attachment_index(const QByteArray& bytes);

// Re-hashes every file the package's index lists and reports modified, missing, invalid, unexpected and
// changed files; when the package has Export_Manifest.csv, the transcript files it lists likewise, and
// files beside them that it does not list as unexpected. Reads only the index, the manifest and files
// inside the package; writes nothing. Throws qb::Error when the folder is not a package.
AttachmentVerification verify_attachment_package(const QString& folder, const StatusCallback& status = {});

// The same with a hook called after every block read while a listed file is hashed (tests use it to
// change a file in the middle of the check).
using HashBlockHook = std::function<void(const QString& path)>;
AttachmentVerification _verify_attachment_package(const QString& folder, const StatusCallback& status,
                                                  const HashBlockHook& after_block);

// The plain-text report the user saves.
QString format_attachment_verification_report(const AttachmentVerification& result);

} // namespace qb
