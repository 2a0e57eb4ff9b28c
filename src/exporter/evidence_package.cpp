#include "exporter/evidence_package.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/text.h"
#include "exporter/conversations.h"
#include "exporter/csv_format.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <set>
#include <system_error>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qb {

namespace {

constexpr qsizetype HASH_BLOCK_BYTES = 1048576;
// An index lists one short row per attachment; anything far beyond that is not an index we wrote.
constexpr qint64 INDEX_MAX_BYTES = 256LL * 1024 * 1024;

const QStringList INDEX_COLUMNS = {QStringLiteral("Attachment"),   QStringLiteral("ExportedFile"),
                                   QStringLiteral("OriginalName"), QStringLiteral("MessageDateTime"),
                                   QStringLiteral("Direction"),    QStringLiteral("Sender"),
                                   QStringLiteral("MimeType"),     QStringLiteral("Bytes"),
                                   QStringLiteral("SHA256"),       QStringLiteral("MessageID")};

const QString REASON_BAD_ROW = QStringLiteral("Invalid filename or SHA-256 value in Attachment_Index.csv.");
const QString REASON_DUPLICATE = QStringLiteral("Duplicate ExportedFile entry in Attachment_Index.csv.");
const QString REASON_NOT_INSIDE =
    QStringLiteral("Indexed path does not resolve to a regular file inside Attachments.");
const QString REASON_BAD_BYTES = QStringLiteral("Invalid Bytes value in Attachment_Index.csv.");

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
            throw Error(QStringLiteral("Could not start a SHA-256 computation."));
        }
    }
    // A digest that OpenSSL could not compute must never be written into an index or compared as if it
    // were one.
    void update(const char* data, size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
            throw Error(QStringLiteral("Could not compute a SHA-256 digest."));
        }
    }
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 32) {
            throw Error(QStringLiteral("Could not compute a SHA-256 digest."));
        }
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

QString system_error_text(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// Size, modification time and identity of one file, enough to notice a change.
struct FileStamp {
    qint64 size = 0;
    qint64 mtime_ns = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool regular = false;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Outcome of hashing one indexed file.
struct HashOutcome {
    enum Kind { Hashed, Changed, Failed } kind = Failed;
    QString sha256;
    qint64 size = 0;
    QString error;
};

// Feeds a file from where it stands to its end through the digest, a buffer at a time, calling
// after_block with the file's path after each block. Returns the number of bytes read, or -1 with the
// reason in error.
qint64 digest_file(QFile& file, const QString& path, QByteArray& buffer, Sha256& sha,
                   const HashBlockHook& after_block, QString& error) {
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            error = file.errorString();
            return -1;
        }
        if (got == 0) {
            return total;
        }
        sha.update(buffer.constData(), static_cast<size_t>(got));
        total += got;
        if (after_block) {
            after_block(path);
        }
    }
}

// Hashes a file opened for the check (or says why it could not be opened or read). still_same, given the
// bytes read, tells afterwards whether it stayed the file that was examined; if not, it changed.
HashOutcome hash_open_file(QFile& file, bool opened, const QString& path, QByteArray& buffer,
                           const HashBlockHook& after_block, const std::function<bool(qint64)>& still_same) {
    HashOutcome outcome;
    if (!opened) {
        outcome.error = file.errorString();
        return outcome;
    }
    Sha256 sha;
    const qint64 total = digest_file(file, path, buffer, sha, after_block, outcome.error);
    if (total < 0) {
        return outcome;
    }
    if (!still_same(total)) {
        outcome.kind = HashOutcome::Changed;
        return outcome;
    }
    outcome.kind = HashOutcome::Hashed;
    outcome.sha256 = sha.hex();
    outcome.size = total;
    return outcome;
}

#ifndef Q_OS_WIN

FileStamp stamp_of(const struct stat& st) {
    FileStamp stamp;
    stamp.size = static_cast<qint64>(st.st_size);
#ifdef __APPLE__
    stamp.mtime_ns = static_cast<qint64>(st.st_mtimespec.tv_sec) * 1000000000LL + st.st_mtimespec.tv_nsec;
#else
    stamp.mtime_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
    stamp.device = static_cast<quint64>(st.st_dev);
    stamp.inode = static_cast<quint64>(st.st_ino);
    stamp.regular = S_ISREG(st.st_mode);
    return stamp;
}

QString errno_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Hashes a file that was resolved inside the package. The file is opened without following a link and
// without blocking (a swapped-in pipe must not hang the check), and must still be the file that was
// examined; size and time stamps before and after tell whether it changed while it was read.
HashOutcome hash_checked_file(const QString& path, QByteArray& buffer, const HashBlockHook& after_block) {
    HashOutcome outcome;
    const QByteArray native = QFile::encodeName(path);
    struct stat before_st {};
    if (::stat(native.constData(), &before_st) != 0) {
        outcome.error = errno_text(errno);
        return outcome;
    }
    const FileStamp before = stamp_of(before_st);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        outcome.error = errno_text(errno);
        return outcome;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened_st {};
    if (::fstat(fd, &opened_st) != 0) {
        outcome.error = errno_text(errno);
        return outcome;
    }
    if (!(stamp_of(opened_st) == before) || !before.regular) {
        outcome.kind = HashOutcome::Changed;
        return outcome;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    QFile file;
    const bool opened =
        file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    return hash_open_file(file, opened, path, buffer, after_block, [&](qint64 total) {
        struct stat after_fd_st {};
        struct stat after_path_st {};
        return ::fstat(fd, &after_fd_st) == 0 && ::stat(native.constData(), &after_path_st) == 0 &&
               stamp_of(after_fd_st) == before && stamp_of(after_path_st) == before && total == before.size;
    });
}

#else

std::optional<FileStamp> stamp_of_path(const QString& path, QString& error) {
    std::error_code ec;
    const auto p = fs_path(path);
    const auto st = std::filesystem::status(p, ec);
    if (ec) {
        error = system_error_text(ec);
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.regular = std::filesystem::is_regular_file(st);
    stamp.size = stamp.regular ? static_cast<qint64>(std::filesystem::file_size(p, ec)) : 0;
    if (!ec) {
        stamp.mtime_ns = static_cast<qint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::filesystem::last_write_time(p, ec).time_since_epoch())
                                                 .count());
    }
    if (ec) {
        error = system_error_text(ec);
        return std::nullopt;
    }
    return stamp;
}

HashOutcome hash_checked_file(const QString& path, QByteArray& buffer, const HashBlockHook& after_block) {
    HashOutcome outcome;
    const auto before = stamp_of_path(path, outcome.error);
    if (!before) {
        return outcome;
    }
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    return hash_open_file(file, opened, path, buffer, after_block, [&](qint64 total) {
        file.close();
        QString ignored;
        const auto after = stamp_of_path(path, ignored);
        return after && *after == *before && total == before->size;
    });
}

#endif

// The regular files directly inside a folder (links followed, as a file browser shows them), sorted by
// name. Throws the system's reason when the folder cannot be listed.
QStringList list_regular_files(const QString& folder) {
    QStringList names;
    std::error_code ec;
    std::filesystem::directory_iterator it(fs_path(folder), ec);
    if (ec) {
        throw Error(system_error_text(ec));
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code status_error;
        if (std::filesystem::is_regular_file(it->status(status_error)) && !status_error) {
            names.append(from_fs_path(it->path().filename()));
        }
    }
    if (ec) {
        throw Error(system_error_text(ec));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_sha256_hex(const QString& text) {
    if (text.size() != 64) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// A bare file name: not empty, not a folder reference, no separator, nothing a file system would read as
// a drive or stream, and its own last path segment.
bool is_plain_file_name(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    if (name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(0))) {
        return false;
    }
    if (platform::is_windows() && name.contains(u':')) {
        return false;
    }
    return QFileInfo(name).fileName() == name;
}

QString value_at(const QStringList& row, qsizetype column) {
    return column >= 0 && column < row.size() ? row[column] : QString();
}

// Resolves a required entry of the package, a folder or a regular file; an entry that is a link to
// somewhere outside the package is refused, so that only the package itself is ever read.
std::filesystem::path resolve_package_entry(const std::filesystem::path& package, const QString& name,
                                            bool folder, const QString& outside_message,
                                            const QString& missing_message) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(package / fs_path(name), ec);
    if (ec) {
        resolved = package / fs_path(name);
    } else if (resolved.parent_path() != package) {
        throw Error(outside_message);
    }
    if (!(folder ? std::filesystem::is_directory(resolved, ec)
                 : std::filesystem::is_regular_file(resolved, ec))) {
        throw Error(missing_message, ErrorKind::NotFound);
    }
    return resolved;
}

} // namespace

QString _evidence_id(qint64 number) {
    return QStringLiteral("ATT-%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString _evidence_name(qint64 number, const QString& label, const QString& filename) {
    QString name = label;
    if (name.isEmpty()) {
        QString normalized = filename;
        normalized.replace(u'\\', u'/');
        name = normalized.section(u'/', -1);
    }
    if (name.isEmpty()) {
        name = QStringLiteral("attachment");
    }
    // Cleaned as every name made from backup data is. The cut is trimmed again: a name ending in a space
    // would be listed with the space, read back without it and never found by its link.
    name = _clean_file_name(name, 120);
    if (name.isEmpty()) {
        name = QStringLiteral("attachment");
    }
    return _evidence_id(number) + u'_' + name;
}

QString _file_sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    Sha256 sha;
    QByteArray buffer(HASH_BLOCK_BYTES, Qt::Uninitialized);
    QString error;
    if (digest_file(file, path, buffer, sha, {}, error) < 0) {
        throw Error(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    return sha.hex();
}

void _write_attachment_index(const QString& path, const std::vector<EvidenceRecord>& records) {
    QByteArray out(CSV_UTF8_BOM);
    append_csv_row(out, INDEX_COLUMNS);
    for (const EvidenceRecord& r : records) {
        append_csv_row(out, {r.attachment, r.exported_file, r.original_name, r.message_date_time, r.direction,
                             r.sender, r.mime_type, QString::number(r.bytes), r.sha256,
                             QString::number(r.message_id)});
    }
    write_file_atomic(path, out);
}

AttachmentIndexTable _parse_attachment_index(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (view.startsWith(QByteArrayView(CSV_UTF8_BOM))) {
        view = view.sliced(3);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(view);
    if (decoder.hasError()) {
        throw Error(QStringLiteral("Attachment_Index.csv is not valid UTF-8 text."), ErrorKind::InvalidData);
    }
    std::vector<QStringList> rows = parse_csv(text);
    AttachmentIndexTable table;
    if (!rows.empty()) {
        table.columns = std::move(rows.front());
        rows.erase(rows.begin());
    }
    table.rows = std::move(rows);
    return table;
}

AttachmentVerification verify_attachment_package(const QString& folder, const StatusCallback& status) {
    return _verify_attachment_package(folder, status, {});
}

AttachmentVerification _verify_attachment_package(const QString& folder, const StatusCallback& status,
                                                  const HashBlockHook& after_block) {
    const auto report = [&](const QString& text) {
        if (status) {
            status(text);
        }
    };

    // 1. The package folder, or the parent when the "Attachments" folder itself was chosen.
    std::error_code ec;
    const QString expanded = QDir::cleanPath(QFileInfo(platform::expand_user(folder)).absoluteFilePath());
    std::filesystem::path package = std::filesystem::weakly_canonical(fs_path(expanded), ec);
    if (ec) {
        package = fs_path(expanded);
    }
    if (from_fs_path(package.filename()).toLower() == QLatin1String("attachments") &&
        std::filesystem::is_regular_file(package.parent_path() / fs_path(ATTACHMENT_INDEX_FILE), ec)) {
        package = package.parent_path();
    }

    // 2. The two items of a package, both really inside it.
    const auto index_path = resolve_package_entry(
        package, ATTACHMENT_INDEX_FILE, false,
        QStringLiteral(
            "Attachment_Index.csv in the selected folder links to a file outside the package, so it "
            "cannot be verified."),
        QStringLiteral("Attachment_Index.csv was not found in the selected folder."));
    const auto attachments_path = resolve_package_entry(
        package, ATTACHMENTS_FOLDER, true,
        QStringLiteral(
            "The Attachments folder in the selected folder links to a location outside the package, "
            "so it cannot be verified."),
        QStringLiteral("The Attachments folder was not found in the selected folder."));

    AttachmentVerification result;
    result.package_dir = from_fs_path(package);
    result.index_path = from_fs_path(index_path);
    const QString attachments_dir = from_fs_path(attachments_path);

    // 3. The index.
    report(QStringLiteral("Reading Attachment_Index.csv..."));
    QFile index_file(result.index_path);
    if (!index_file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read Attachment_Index.csv: %1").arg(index_file.errorString()));
    }
    if (index_file.size() > INDEX_MAX_BYTES) {
        throw Error(QStringLiteral("Attachment_Index.csv is too large to be an attachment index."),
                    ErrorKind::InvalidData);
    }
    // Read in pieces: the size checked above may have grown since.
    QByteArray index_bytes;
    for (;;) {
        const QByteArray piece = index_file.read(HASH_BLOCK_BYTES);
        if (piece.isEmpty()) {
            break;
        }
        index_bytes += piece;
        if (index_bytes.size() > INDEX_MAX_BYTES) {
            throw Error(QStringLiteral("Attachment_Index.csv is too large to be an attachment index."),
                        ErrorKind::InvalidData);
        }
    }
    if (index_file.error() != QFileDevice::NoError) {
        throw Error(QStringLiteral("Could not read Attachment_Index.csv: %1").arg(index_file.errorString()));
    }
    index_file.close();
    const AttachmentIndexTable table = _parse_attachment_index(index_bytes);
    // With a repeated column name the last one counts, as a reader keyed by name would have it.
    const qsizetype col_file = table.columns.lastIndexOf(QStringLiteral("ExportedFile"));
    const qsizetype col_hash = table.columns.lastIndexOf(QStringLiteral("SHA256"));
    const qsizetype col_id = table.columns.lastIndexOf(QStringLiteral("Attachment"));
    const qsizetype col_bytes = table.columns.lastIndexOf(QStringLiteral("Bytes"));
    if (col_file < 0 || col_hash < 0) {
        throw Error(QStringLiteral("Attachment_Index.csv is missing required verification columns."),
                    ErrorKind::InvalidData);
    }

    // 4. Every row.
    result.total = static_cast<qint64>(table.rows.size());
    std::set<QString> expected;
    QByteArray buffer(HASH_BLOCK_BYTES, Qt::Uninitialized);
    qint64 row_number = 0;
    for (const QStringList& row : table.rows) {
        ++row_number;
        check_cancelled();
        report(QStringLiteral("Verifying attachment %1 of %2...")
                   .arg(count_text(row_number), count_text(result.total)));
        const QString name = value_at(row, col_file).trimmed();
        const QString sha = value_at(row, col_hash).trimmed().toLower();
        QString display = name;
        if (display.isEmpty()) {
            display = value_at(row, col_id).trimmed();
        }
        if (display.isEmpty()) {
            display = QStringLiteral("Row %1").arg(row_number);
        }

        if (!is_plain_file_name(name) || !is_sha256_hex(sha)) {
            result.invalid.push_back({display, REASON_BAD_ROW});
            continue;
        }
        if (!expected.insert(name.toCaseFolded()).second) {
            result.invalid.push_back({display, REASON_DUPLICATE});
            continue;
        }

        const QString candidate = attachments_dir + u'/' + name;
        const auto resolved = std::filesystem::canonical(fs_path(candidate), ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory) {
                result.missing.append(display);
            } else {
                result.invalid.push_back(
                    {display,
                     QStringLiteral("Could not safely resolve file: %1").arg(system_error_text(ec))});
            }
            continue;
        }
        if (resolved.parent_path() != attachments_path || !std::filesystem::is_regular_file(resolved, ec)) {
            result.invalid.push_back({display, REASON_NOT_INSIDE});
            continue;
        }

        const HashOutcome hashed = hash_checked_file(from_fs_path(resolved), buffer, after_block);
        if (hashed.kind == HashOutcome::Failed) {
            result.invalid.push_back({display, QStringLiteral("Could not read file: %1").arg(hashed.error)});
            continue;
        }
        if (hashed.kind == HashOutcome::Changed) {
            result.changed_during_check.append(display);
            continue;
        }

        const QString bytes_text = value_at(row, col_bytes).trimmed();
        bool size_matches = true;
        if (!bytes_text.isEmpty()) {
            const std::optional<qint64> expected_size = parse_whole_number(bytes_text);
            if (!expected_size) {
                result.invalid.push_back({display, REASON_BAD_BYTES});
                continue;
            }
            // A number too large to hold is held at the top of the range: no file has that size.
            size_matches = *expected_size == hashed.size;
        }
        if (hashed.sha256 != sha || !size_matches) {
            result.modified.push_back({display, sha, hashed.sha256, bytes_text, hashed.size});
        } else {
            ++result.verified;
        }
    }

    // 5. Files nobody listed.
    try {
        for (const QString& file : list_regular_files(attachments_dir)) {
            if (expected.find(file.toCaseFolded()) == expected.end()) {
                result.unexpected.append(file);
            }
        }
    } catch (const Error& error) {
        result.invalid.push_back(
            {ATTACHMENTS_FOLDER,
             QStringLiteral("Could not enumerate attachment folder: %1").arg(error.message())});
    }

    // 6.
    result.ok = result.modified.empty() && result.missing.isEmpty() && result.invalid.empty() &&
                result.unexpected.isEmpty() && result.changed_during_check.isEmpty() &&
                result.verified == result.total;
    return result;
}

QString format_attachment_verification_report(const AttachmentVerification& result) {
    const auto padded = [](const QString& label) { return label.leftJustified(23, u' '); };
    QStringList lines;
    lines << QStringLiteral("Quillbrook Attachment Package Verification") << QString(58, u'=')
          << QStringLiteral("Result: ") +
                 (result.ok ? QStringLiteral("PACKAGE VERIFIED") : QStringLiteral("ATTENTION REQUIRED"))
          << QStringLiteral("Checked: ") +
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
          << QStringLiteral("Package: ") + QDir::toNativeSeparators(result.package_dir) << QString()
          << QStringLiteral("This report verifies files in the Attachments folder against the SHA-256")
          << QStringLiteral("values recorded in Attachment_Index.csv. Verification is read-only and")
          << QStringLiteral("does not authenticate files that are not listed in that attachment index.")
          << QString() << padded(QStringLiteral("Attachment index rows:")) + count_text(result.total)
          << padded(QStringLiteral("Verified:")) + count_text(result.verified)
          << padded(QStringLiteral("Modified:")) + count_text(static_cast<qint64>(result.modified.size()))
          << padded(QStringLiteral("Missing:")) + count_text(result.missing.size())
          << padded(QStringLiteral("Invalid index entries:")) +
                 count_text(static_cast<qint64>(result.invalid.size()))
          << padded(QStringLiteral("Changed while checking:")) +
                 count_text(result.changed_during_check.size())
          << padded(QStringLiteral("Unexpected files:")) + count_text(result.unexpected.size());
    if (result.ok) {
        lines << QString()
              << QStringLiteral("All indexed attachment files matched their recorded SHA-256 hashes.");
    } else {
        lines << QString() << QStringLiteral("Issues found:");
        for (const ModifiedAttachment& m : result.modified) {
            lines << QStringLiteral("  MODIFIED: ") + m.file
                  << QStringLiteral("    Expected SHA-256: ") + m.expected_sha256
                  << QStringLiteral("    Actual SHA-256:   ") + m.actual_sha256;
        }
        for (const QString& name : result.missing) {
            lines << QStringLiteral("  MISSING: ") + name;
        }
        for (const InvalidAttachmentEntry& entry : result.invalid) {
            lines << QStringLiteral("  INVALID: %1 \u2014 %2").arg(entry.file, entry.reason);
        }
        for (const QString& name : result.changed_during_check) {
            lines << QStringLiteral("  CHANGED DURING CHECK: ") + name;
        }
        for (const QString& name : result.unexpected) {
            lines << QStringLiteral("  UNEXPECTED FILE: ") + name;
        }
    }
    lines << QString() << QStringLiteral("Generated locally by Quillbrook.");
    return lines.join(u'\n') + u'\n';
}

} // namespace qb
