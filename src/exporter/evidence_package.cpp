#include "exporter/evidence_package.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/escape.h"
#include "common/fs.h"
#include "common/text.h"
#include "exporter/conversations.h"
#include "exporter/csv_format.h"
#include "platform/platform.h"

#include <QCryptographicHash>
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
#include <unordered_set>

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
// Per field and per row: an index row is ten short fields (a file name is at most a few hundred
// characters); longer fields are cut, further fields dropped.
constexpr qsizetype INDEX_MAX_FIELD_CHARS = 4096;
constexpr qsizetype INDEX_MAX_FIELDS = 256;
// The longest name a result lists in full; an evidence name is at most 130 characters.
constexpr qsizetype MAX_LISTED_NAME_CHARS = 300;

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

// The index's text, fed as bytes in pieces of any size and handed on row by row: the byte-order mark
// skipped, UTF-8 decoded in whole characters. Fields and rows are capped far above anything an index
// holds (a file name, a hash), so that no crafted row fills memory. Throws for bytes that are not UTF-8.
class IndexTextReader {
public:
    explicit IndexTextReader(CsvReader::RowHandler on_row)
        : csv_(CsvReader::Limits{INDEX_MAX_FIELD_CHARS, INDEX_MAX_FIELDS}), on_row_(std::move(on_row)) {}

    void feed(QByteArrayView bytes) {
        pending_.append(bytes);
        if (!bom_checked_) {
            if (pending_.size() < 3) {
                return;
            }
            skip_bom();
        }
        // Decode up to the last character that is complete; its rest waits for the next piece.
        qsizetype cut = pending_.size();
        for (qsizetype back = 1; back <= 4 && back <= pending_.size(); ++back) {
            const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
            if ((byte & 0xC0) == 0x80) {
                continue; // a continuation byte
            }
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) {
                cut = pending_.size() - back;
            }
            break;
        }
        decode(QByteArrayView(pending_).first(cut));
        pending_.remove(0, cut);
    }

    void finish() {
        if (!bom_checked_) {
            skip_bom();
        }
        decode(pending_);
        pending_.clear();
        csv_.finish(on_row_);
    }

private:
    void skip_bom() {
        if (pending_.startsWith(QByteArrayView(CSV_UTF8_BOM))) {
            pending_.remove(0, 3);
        }
        bom_checked_ = true;
    }

    void decode(QByteArrayView bytes) {
        if (bytes.isEmpty()) {
            return;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            throw Error(QStringLiteral("Attachment_Index.csv is not valid UTF-8 text."),
                        ErrorKind::InvalidData);
        }
        csv_.feed(text, on_row_);
    }

    CsvReader csv_;
    CsvReader::RowHandler on_row_;
    QByteArray pending_;
    bool bom_checked_ = false;
};

// Reads the index file in pieces (it may have grown since its size was checked), handing on each row.
void read_attachment_index(const QString& path, const CsvReader::RowHandler& on_row) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read Attachment_Index.csv: %1").arg(file.errorString()));
    }
    if (file.size() > INDEX_MAX_BYTES) {
        throw Error(QStringLiteral("Attachment_Index.csv is too large to be an attachment index."),
                    ErrorKind::InvalidData);
    }
    IndexTextReader reader(on_row);
    QByteArray piece(HASH_BLOCK_BYTES, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0) {
            throw Error(QStringLiteral("Could not read Attachment_Index.csv: %1").arg(file.errorString()));
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (total > INDEX_MAX_BYTES) {
            throw Error(QStringLiteral("Attachment_Index.csv is too large to be an attachment index."),
                        ErrorKind::InvalidData);
        }
        reader.feed(QByteArrayView(piece.constData(), got));
    }
    reader.finish();
}

// Adds an entry to one of the result's lists, or only counts it once the list is full.
template <typename List, typename Entry> void keep(List& list, qint64& unlisted, Entry&& entry) {
    if (static_cast<qsizetype>(list.size()) < MAX_LISTED_ENTRIES) {
        list.push_back(std::forward<Entry>(entry));
    } else {
        ++unlisted;
    }
}

// A name as the report lists it: a crafted index may hold names of any length, and each listed name is
// kept until the report is written.
QString listed_name(const QString& name) {
    return name.size() <= MAX_LISTED_NAME_CHARS ? name
                                                : left_code_points(name, MAX_LISTED_NAME_CHARS) + u'\u2026';
}

// The names the index expects, compared case-folded. A large index lists millions of them, so each is
// kept as the first 128 bits of the SHA-256 of its case-folded form rather than as text.
class ExpectedNames {
public:
    // False when the name was there already.
    bool insert(const QString& name) { return digests_.insert(digest(name)).second; }
    bool contains(const QString& name) const { return digests_.count(digest(name)) != 0; }

private:
    struct Digest {
        quint64 high = 0;
        quint64 low = 0;
        friend bool operator==(const Digest&, const Digest&) = default;
    };
    struct DigestHash {
        std::size_t operator()(const Digest& d) const noexcept { return static_cast<std::size_t>(d.low); }
    };
    static Digest digest(const QString& name) {
        const QString folded = name.toCaseFolded();
        const QByteArray hash = QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char*>(folded.utf16()), folded.size() * 2),
            QCryptographicHash::Sha256);
        Digest d;
        std::memcpy(&d.high, hash.constData(), 8);
        std::memcpy(&d.low, hash.constData() + 8, 8);
        return d;
    }
    std::unordered_set<Digest, DigestHash> digests_;
};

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
    AttachmentIndexTable table;
    bool header = true;
    IndexTextReader reader([&](QStringList row) {
        if (header) {
            table.columns = std::move(row);
            header = false;
        } else {
            table.rows.push_back(std::move(row));
        }
    });
    reader.feed(bytes);
    reader.finish();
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

    // 3. The index, read twice as a stream: once for its columns and number of rows (and to refuse a
    // file that is not UTF-8 before anything is hashed), then row by row. Rows are independent, so the
    // index is never held in memory, however large.
    report(QStringLiteral("Reading Attachment_Index.csv..."));
    QStringList columns;
    qint64 row_count = -1;
    read_attachment_index(result.index_path, [&](QStringList row) {
        if (row_count < 0) {
            columns = std::move(row);
        }
        ++row_count;
    });
    row_count = std::max<qint64>(row_count, 0);
    // With a repeated column name the last one counts, as a reader keyed by name would have it.
    const qsizetype col_file = columns.lastIndexOf(QStringLiteral("ExportedFile"));
    const qsizetype col_hash = columns.lastIndexOf(QStringLiteral("SHA256"));
    const qsizetype col_id = columns.lastIndexOf(QStringLiteral("Attachment"));
    const qsizetype col_bytes = columns.lastIndexOf(QStringLiteral("Bytes"));
    if (col_file < 0 || col_hash < 0) {
        throw Error(QStringLiteral("Attachment_Index.csv is missing required verification columns."),
                    ErrorKind::InvalidData);
    }

    // 4. Every row.
    ExpectedNames expected;
    QByteArray buffer(HASH_BLOCK_BYTES, Qt::Uninitialized);
    qint64 row_number = -1; // the header is row 0
    const QString total_text = count_text(row_count);
    const auto verify_row = [&](const QStringList& row) {
        ++row_number;
        if (row_number == 0) {
            return;
        }
        check_cancelled();
        report(
            QStringLiteral("Verifying attachment %1 of %2...")
                .arg(count_text(row_number), row_number <= row_count ? total_text : count_text(row_number)));
        const QString name = value_at(row, col_file).trimmed();
        const QString sha = value_at(row, col_hash).trimmed().toLower();
        QString display = name;
        if (display.isEmpty()) {
            display = value_at(row, col_id).trimmed();
        }
        if (display.isEmpty()) {
            display = QStringLiteral("Row %1").arg(row_number);
        }
        display = listed_name(display);

        // A name as long as the reader's field limit was cut, so it is not the name the index holds.
        if (name.size() >= INDEX_MAX_FIELD_CHARS || !is_plain_file_name(name) || !is_sha256_hex(sha)) {
            keep(result.invalid, result.unlisted.invalid, InvalidAttachmentEntry{display, REASON_BAD_ROW});
            return;
        }
        if (!expected.insert(name)) {
            keep(result.invalid, result.unlisted.invalid, InvalidAttachmentEntry{display, REASON_DUPLICATE});
            return;
        }

        const QString candidate = attachments_dir + u'/' + name;
        const auto resolved = std::filesystem::canonical(fs_path(candidate), ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory) {
                keep(result.missing, result.unlisted.missing, display);
            } else {
                keep(result.invalid, result.unlisted.invalid,
                     InvalidAttachmentEntry{
                         display,
                         QStringLiteral("Could not safely resolve file: %1").arg(system_error_text(ec))});
            }
            return;
        }
        if (resolved.parent_path() != attachments_path || !std::filesystem::is_regular_file(resolved, ec)) {
            keep(result.invalid, result.unlisted.invalid, InvalidAttachmentEntry{display, REASON_NOT_INSIDE});
            return;
        }

        const HashOutcome hashed = hash_checked_file(from_fs_path(resolved), buffer, after_block);
        if (hashed.kind == HashOutcome::Failed) {
            keep(
                result.invalid, result.unlisted.invalid,
                InvalidAttachmentEntry{display, QStringLiteral("Could not read file: %1").arg(hashed.error)});
            return;
        }
        if (hashed.kind == HashOutcome::Changed) {
            keep(result.changed_during_check, result.unlisted.changed_during_check, display);
            return;
        }

        const QString bytes_text = value_at(row, col_bytes).trimmed();
        bool size_matches = true;
        if (!bytes_text.isEmpty()) {
            const std::optional<qint64> expected_size = parse_whole_number(bytes_text);
            if (!expected_size) {
                keep(result.invalid, result.unlisted.invalid,
                     InvalidAttachmentEntry{display, REASON_BAD_BYTES});
                return;
            }
            // A number too large to hold is held at the top of the range: no file has that size.
            size_matches = *expected_size == hashed.size;
        }
        if (hashed.sha256 != sha || !size_matches) {
            keep(result.modified, result.unlisted.modified,
                 ModifiedAttachment{display, sha, hashed.sha256, bytes_text, hashed.size});
        } else {
            ++result.verified;
        }
    };
    read_attachment_index(result.index_path, verify_row);
    // The rows actually verified (the file may have changed since it was counted).
    result.total = std::max<qint64>(row_number, 0);

    // 5. Files nobody listed.
    try {
        for (const QString& file : list_regular_files(attachments_dir)) {
            if (!expected.contains(file)) {
                keep(result.unexpected, result.unlisted.unexpected, file);
            }
        }
    } catch (const Error& error) {
        keep(result.invalid, result.unlisted.invalid,
             InvalidAttachmentEntry{
                 ATTACHMENTS_FOLDER,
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
    // Names and reasons come from the index and the folder; printed raw, an escape sequence in one could
    // repaint the terminal the report is read on (a forged "PACKAGE VERIFIED" over the real result).
    const auto shown = [](const QString& text) { return escape_control_characters(text); };
    // Appended line by line into one text: a package with a million problems lists a million lines.
    struct Lines {
        QString text;
        Lines& operator<<(const QString& line) {
            text += line;
            text += u'\n';
            return *this;
        }
    } lines;
    lines.text.reserve(2048 + 64 * (static_cast<qsizetype>(result.modified.size()) * 3 +
                                    result.missing.size() + static_cast<qsizetype>(result.invalid.size()) +
                                    result.changed_during_check.size() + result.unexpected.size()));
    const auto more = [&lines](qint64 unlisted, const char* what) {
        if (unlisted > 0) {
            lines << QStringLiteral("  ... and %1 more %2 not listed")
                         .arg(count_text(unlisted), QLatin1String(what));
        }
    };
    lines << QStringLiteral("Quillbrook Attachment Package Verification") << QString(58, u'=')
          << QStringLiteral("Result: ") +
                 (result.ok ? QStringLiteral("PACKAGE VERIFIED") : QStringLiteral("ATTENTION REQUIRED"))
          << QStringLiteral("Checked: ") +
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
          << QStringLiteral("Package: ") + shown(QDir::toNativeSeparators(result.package_dir)) << QString()
          << QStringLiteral("This report verifies files in the Attachments folder against the SHA-256")
          << QStringLiteral("values recorded in Attachment_Index.csv. Verification is read-only and")
          << QStringLiteral("does not authenticate files that are not listed in that attachment index.")
          << QString() << padded(QStringLiteral("Attachment index rows:")) + count_text(result.total)
          << padded(QStringLiteral("Verified:")) + count_text(result.verified)
          << padded(QStringLiteral("Modified:")) + count_text(result.modified_count())
          << padded(QStringLiteral("Missing:")) + count_text(result.missing_count())
          << padded(QStringLiteral("Invalid index entries:")) + count_text(result.invalid_count())
          << padded(QStringLiteral("Changed while checking:")) + count_text(result.changed_count())
          << padded(QStringLiteral("Unexpected files:")) + count_text(result.unexpected_count());
    if (result.ok) {
        lines << QString()
              << QStringLiteral("All indexed attachment files matched their recorded SHA-256 hashes.");
    } else {
        lines << QString() << QStringLiteral("Issues found:");
        for (const ModifiedAttachment& m : result.modified) {
            lines << QStringLiteral("  MODIFIED: ") + shown(m.file)
                  << QStringLiteral("    Expected SHA-256: ") + shown(m.expected_sha256)
                  << QStringLiteral("    Actual SHA-256:   ") + m.actual_sha256;
        }
        more(result.unlisted.modified, "modified file(s)");
        for (const QString& name : result.missing) {
            lines << QStringLiteral("  MISSING: ") + shown(name);
        }
        more(result.unlisted.missing, "missing file(s)");
        for (const InvalidAttachmentEntry& entry : result.invalid) {
            lines << QStringLiteral("  INVALID: %1 \u2014 %2").arg(shown(entry.file), shown(entry.reason));
        }
        more(result.unlisted.invalid, "invalid entries");
        for (const QString& name : result.changed_during_check) {
            lines << QStringLiteral("  CHANGED DURING CHECK: ") + shown(name);
        }
        more(result.unlisted.changed_during_check, "file(s) changed during the check");
        for (const QString& name : result.unexpected) {
            lines << QStringLiteral("  UNEXPECTED FILE: ") + shown(name);
        }
        more(result.unlisted.unexpected, "unexpected file(s)");
    }
    lines << QString() << QStringLiteral("Generated locally by Quillbrook.");
    return std::move(lines.text);
}

} // namespace qb
