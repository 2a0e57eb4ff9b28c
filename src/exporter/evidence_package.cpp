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
#include <functional>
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

const QString REASON_NOT_INSIDE =
    QStringLiteral("Indexed path does not resolve to a regular file inside Attachments.");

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
    IndexTextReader(CsvReader::RowHandler on_row, QString file_name)
        : csv_(CsvReader::Limits{INDEX_MAX_FIELD_CHARS, INDEX_MAX_FIELDS}), on_row_(std::move(on_row)),
          file_name_(std::move(file_name)) {}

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
            throw Error(QStringLiteral("%1 is not valid UTF-8 text.").arg(file_name_),
                        ErrorKind::InvalidData);
        }
        csv_.feed(text, on_row_);
    }

    CsvReader csv_;
    CsvReader::RowHandler on_row_;
    QString file_name_;
    QByteArray pending_;
    bool bom_checked_ = false;
};

// A list of files with their hashes: the attachment index, or the manifest of the transcript files.
struct ListFile {
    QString name;        // "Attachment_Index.csv"
    const char* kind;    // "an attachment index"
    qint64 max_bytes;    // anything larger is not a list we wrote
    QString file_column; // the column naming each file
    QString not_inside;  // the reason given for a row that leads outside the listed folder
};

const ListFile INDEX_LIST{ATTACHMENT_INDEX_FILE, "an attachment index", INDEX_MAX_BYTES,
                          QStringLiteral("ExportedFile"), REASON_NOT_INSIDE};
// A manifest lists the handful of files an export writes beside its attachments.
const ListFile MANIFEST_LIST{
    EXPORT_MANIFEST_FILE, "an export manifest", 1024 * 1024, QStringLiteral("File"),
    QStringLiteral("Listed path does not resolve to a regular file inside the package.")};

// Reads a list file in pieces (it may have grown since its size was checked), handing on each row.
void read_list_file(const QString& path, const ListFile& list, const CsvReader::RowHandler& on_row) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Could not read %1: %2").arg(list.name, file.errorString()));
    }
    const QString too_large =
        QStringLiteral("%1 is too large to be %2.").arg(list.name, QLatin1String(list.kind));
    if (file.size() > list.max_bytes) {
        throw Error(too_large, ErrorKind::InvalidData);
    }
    IndexTextReader reader(on_row, list.name);
    QByteArray piece(std::min<qint64>(HASH_BLOCK_BYTES, list.max_bytes + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0) {
            throw Error(QStringLiteral("Could not read %1: %2").arg(list.name, file.errorString()));
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (total > list.max_bytes) {
            throw Error(too_large, ErrorKind::InvalidData);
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

// A row's display name: its file, else its identifier, else "Row {n}".
QString row_display_name(const QString& file, const QString& id, qint64 row_number) {
    QString display = file;
    if (display.isEmpty()) {
        display = id;
    }
    if (display.isEmpty()) {
        display = QStringLiteral("Row %1").arg(row_number);
    }
    return listed_name(display);
}

// One row of a list, checked against the file it names in `folder`: a plain name and a well-formed hash,
// named once, a regular file really inside the folder, unchanged while it is read, with the recorded
// size (when given) and hash.
struct ListedRow {
    QString name;
    QString sha256; // lower-case
    QString bytes;  // the recorded size as written, possibly empty
    QString display;
};
void check_listed_row(const ListFile& list, const std::filesystem::path& folder, const ListedRow& row,
                      ExpectedNames& expected, FileCheckFindings& out, QByteArray& buffer,
                      const HashBlockHook& after_block) {
    const auto invalid = [&](const QString& reason) {
        keep(out.invalid, out.unlisted.invalid, InvalidAttachmentEntry{row.display, reason});
    };
    // A name as long as the reader's field limit was cut, so it is not the name the list holds.
    if (row.name.size() >= INDEX_MAX_FIELD_CHARS || !is_plain_file_name(row.name) ||
        !is_sha256_hex(row.sha256)) {
        invalid(QStringLiteral("Invalid filename or SHA-256 value in %1.").arg(list.name));
        return;
    }
    if (!expected.insert(row.name)) {
        invalid(QStringLiteral("Duplicate %1 entry in %2.").arg(list.file_column, list.name));
        return;
    }
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(folder / fs_path(row.name), ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) {
            keep(out.missing, out.unlisted.missing, row.display);
        } else {
            invalid(QStringLiteral("Could not safely resolve file: %1").arg(system_error_text(ec)));
        }
        return;
    }
    if (resolved.parent_path() != folder || !std::filesystem::is_regular_file(resolved, ec)) {
        invalid(list.not_inside);
        return;
    }
    const HashOutcome hashed = hash_checked_file(from_fs_path(resolved), buffer, after_block);
    if (hashed.kind == HashOutcome::Failed) {
        invalid(QStringLiteral("Could not read file: %1").arg(hashed.error));
        return;
    }
    if (hashed.kind == HashOutcome::Changed) {
        keep(out.changed_during_check, out.unlisted.changed_during_check, row.display);
        return;
    }
    bool size_matches = true;
    if (!row.bytes.isEmpty()) {
        const std::optional<qint64> expected_size = parse_whole_number(row.bytes);
        if (!expected_size) {
            invalid(QStringLiteral("Invalid Bytes value in %1.").arg(list.name));
            return;
        }
        // A number too large to hold is held at the top of the range: no file has that size.
        size_matches = *expected_size == hashed.size;
    }
    if (hashed.sha256 != row.sha256 || !size_matches) {
        keep(out.modified, out.unlisted.modified,
             ModifiedAttachment{row.display, row.sha256, hashed.sha256, row.bytes, hashed.size});
    } else {
        ++out.verified;
    }
}

// Regular files in the folder that no row named (and that are not among `exempt`) are unexpected; a
// folder that cannot be listed is an invalid entry named `label`, the reason beginning with `failure`.
void report_unlisted_files(const std::filesystem::path& folder, const ExpectedNames& expected,
                           const QStringList& exempt, const QString& label, const QString& failure,
                           FileCheckFindings& out) {
    try {
        for (const QString& file : list_regular_files(from_fs_path(folder))) {
            if (!expected.contains(file) && !exempt.contains(file, Qt::CaseInsensitive)) {
                keep(out.unexpected, out.unlisted.unexpected, file);
            }
        }
    } catch (const Error& error) {
        keep(out.invalid, out.unlisted.invalid, InvalidAttachmentEntry{label, failure + error.message()});
    }
}

// The rows of a list file, read as a stream twice: once for its columns and number of rows (refusing a
// file that is not UTF-8 before anything is hashed), then row by row, so a list of any length is never
// held in memory. on_columns gets the column names and the number of rows before the first row is
// checked; check gets each row with its number, counted from 1. Returns the number of rows checked.
qint64 for_each_listed_row(const QString& path, const ListFile& list,
                           const std::function<void(const QStringList&, qint64)>& on_columns,
                           const std::function<void(const QStringList&, qint64)>& check) {
    QStringList columns;
    qint64 row_count = -1;
    read_list_file(path, list, [&](QStringList row) {
        if (row_count < 0) {
            columns = std::move(row);
        }
        ++row_count;
    });
    on_columns(columns, std::max<qint64>(row_count, 0));
    qint64 row_number = -1; // the header is row 0
    read_list_file(path, list, [&](const QStringList& row) {
        if (++row_number > 0) {
            check(row, row_number);
        }
    });
    return std::max<qint64>(row_number, 0);
}

// The columns a list needs: with a repeated name the last one counts, as a reader keyed by name would
// have it. Throws when the file or hash column is missing.
struct ListColumns {
    qsizetype file = -1;
    qsizetype hash = -1;
    qsizetype id = -1;
    qsizetype bytes = -1;
};
ListColumns list_columns(const QStringList& columns, const ListFile& list, const QString& id_column) {
    ListColumns found{columns.lastIndexOf(list.file_column), columns.lastIndexOf(QStringLiteral("SHA256")),
                      id_column.isEmpty() ? -1 : columns.lastIndexOf(id_column),
                      columns.lastIndexOf(QStringLiteral("Bytes"))};
    if (found.file < 0 || found.hash < 0) {
        throw Error(QStringLiteral("%1 is missing required verification columns.").arg(list.name),
                    ErrorKind::InvalidData);
    }
    return found;
}

// A row as check_listed_row takes it.
ListedRow listed_row(const QStringList& row, const ListColumns& c, qint64 row_number) {
    const QString name = value_at(row, c.file).trimmed();
    return {name, value_at(row, c.hash).trimmed().toLower(), value_at(row, c.bytes).trimmed(),
            row_display_name(name, value_at(row, c.id).trimmed(), row_number)};
}

// Checks the transcript files against the package's manifest, when it has one. Problems with the
// manifest itself are entries of the result: the attachments were still checked.
TranscriptFilesVerification verify_transcript_files(const std::filesystem::path& package, QByteArray& buffer,
                                                    const HashBlockHook& after_block) {
    TranscriptFilesVerification result;
    std::error_code ec;
    const auto manifest = package / fs_path(EXPORT_MANIFEST_FILE);
    if (!std::filesystem::exists(std::filesystem::symlink_status(manifest, ec))) {
        return result;
    }
    result.manifest_path = from_fs_path(manifest);
    ExpectedNames expected;
    try {
        const auto resolved = std::filesystem::canonical(manifest, ec);
        if (ec || resolved.parent_path() != package || !std::filesystem::is_regular_file(resolved, ec)) {
            throw Error(QStringLiteral("Export_Manifest.csv is not a regular file inside the package."));
        }
        ListColumns columns;
        result.total = for_each_listed_row(
            result.manifest_path, MANIFEST_LIST,
            [&](const QStringList& names, qint64) { columns = list_columns(names, MANIFEST_LIST, {}); },
            [&](const QStringList& row, qint64 n) {
                check_cancelled();
                check_listed_row(MANIFEST_LIST, package, listed_row(row, columns, n), expected, result,
                                 buffer, after_block);
            });
    } catch (const OperationCancelled&) {
        throw;
    } catch (const Error& error) {
        keep(result.invalid, result.unlisted.invalid,
             InvalidAttachmentEntry{EXPORT_MANIFEST_FILE, error.message()});
        return result;
    }
    report_unlisted_files(package, expected, {EXPORT_MANIFEST_FILE}, EXPORT_MANIFEST_FILE,
                          QStringLiteral("Could not enumerate the package folder: "), result);
    return result;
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
    AttachmentIndexTable table;
    bool header = true;
    IndexTextReader reader(
        [&](QStringList row) {
            if (header) {
                table.columns = std::move(row);
                header = false;
            } else {
                table.rows.push_back(std::move(row));
            }
        },
        ATTACHMENT_INDEX_FILE);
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

    // 3. and 4. The index's rows, each checked against its file. With a repeated column name the last
    // one counts, as a reader keyed by name would have it.
    report(QStringLiteral("Reading Attachment_Index.csv..."));
    ExpectedNames expected;
    QByteArray buffer(HASH_BLOCK_BYTES, Qt::Uninitialized);
    ListColumns columns;
    qint64 row_count = 0;
    const auto on_columns = [&](const QStringList& names, qint64 rows) {
        columns = list_columns(names, INDEX_LIST, QStringLiteral("Attachment"));
        row_count = rows;
    };
    const auto check_row = [&](const QStringList& row, qint64 row_number) {
        check_cancelled();
        report(QStringLiteral("Verifying attachment %1 of %2...")
                   .arg(count_text(row_number), count_text(std::max(row_count, row_number))));
        check_listed_row(INDEX_LIST, attachments_path, listed_row(row, columns, row_number), expected, result,
                         buffer, after_block);
    };
    // The rows actually verified (the file may have changed since it was counted).
    result.total = for_each_listed_row(result.index_path, INDEX_LIST, on_columns, check_row);

    // 5. Files nobody listed.
    report_unlisted_files(attachments_path, expected, {}, ATTACHMENTS_FOLDER,
                          QStringLiteral("Could not enumerate attachment folder: "), result);

    // The transcript files, when the export hashed them too.
    result.transcript = verify_transcript_files(package, buffer, after_block);

    // 6.
    result.ok = result.clean() && result.transcript.clean();
    return result;
}

namespace {

// The report, appended line by line into one text: a package with a million problems lists a million
// lines.
struct ReportLines {
    QString text;
    ReportLines& operator<<(const QString& line) {
        text += line;
        text += u'\n';
        return *this;
    }
};

QString padded(const QString& label) {
    return label.leftJustified(23, u' ');
}

// Names and reasons come from the lists and the folder; printed raw, an escape sequence in one could
// repaint the terminal the report is read on (a forged "PACKAGE VERIFIED" over the real result).
QString shown(const QString& text) {
    return escape_control_characters(text);
}

qsizetype listed_entries(const FileCheckFindings& f) {
    return static_cast<qsizetype>(f.modified.size()) * 3 + f.missing.size() +
           static_cast<qsizetype>(f.invalid.size()) + f.changed_during_check.size() + f.unexpected.size();
}

// One line per problem, in the order of the lists.
void append_issues(ReportLines& lines, const FileCheckFindings& f) {
    const auto more = [&lines](qint64 unlisted, const char* what) {
        if (unlisted > 0) {
            lines << QStringLiteral("  ... and %1 more %2 not listed")
                         .arg(count_text(unlisted), QLatin1String(what));
        }
    };
    for (const ModifiedAttachment& m : f.modified) {
        lines << QStringLiteral("  MODIFIED: ") + shown(m.file)
              << QStringLiteral("    Expected SHA-256: ") + shown(m.expected_sha256)
              << QStringLiteral("    Actual SHA-256:   ") + m.actual_sha256;
    }
    more(f.unlisted.modified, "modified file(s)");
    for (const QString& name : f.missing) {
        lines << QStringLiteral("  MISSING: ") + shown(name);
    }
    more(f.unlisted.missing, "missing file(s)");
    for (const InvalidAttachmentEntry& entry : f.invalid) {
        lines << QStringLiteral("  INVALID: %1 \u2014 %2").arg(shown(entry.file), shown(entry.reason));
    }
    more(f.unlisted.invalid, "invalid entries");
    for (const QString& name : f.changed_during_check) {
        lines << QStringLiteral("  CHANGED DURING CHECK: ") + shown(name);
    }
    more(f.unlisted.changed_during_check, "file(s) changed during the check");
    for (const QString& name : f.unexpected) {
        lines << QStringLiteral("  UNEXPECTED FILE: ") + shown(name);
    }
    more(f.unlisted.unexpected, "unexpected file(s)");
}

} // namespace

QString format_attachment_verification_report(const AttachmentVerification& result) {
    const TranscriptFilesVerification& transcript = result.transcript;
    const bool with_manifest = !transcript.manifest_path.isEmpty();
    ReportLines lines;
    lines.text.reserve(2048 + 64 * (listed_entries(result) + listed_entries(transcript)));
    lines << QStringLiteral("Quillbrook Attachment Package Verification") << QString(58, u'=')
          << QStringLiteral("Result: ") +
                 (result.ok ? QStringLiteral("PACKAGE VERIFIED") : QStringLiteral("ATTENTION REQUIRED"))
          << QStringLiteral("Checked: ") +
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
          << QStringLiteral("Package: ") + shown(QDir::toNativeSeparators(result.package_dir)) << QString()
          << QStringLiteral("This report verifies files in the Attachments folder against the SHA-256")
          << QStringLiteral("values recorded in Attachment_Index.csv. Verification is read-only and")
          << QStringLiteral("does not authenticate files that are not listed in that attachment index.");
    if (with_manifest) {
        lines << QStringLiteral("The transcript files beside it are checked against Export_Manifest.csv.");
    }
    lines << QString() << padded(QStringLiteral("Attachment index rows:")) + count_text(result.total)
          << padded(QStringLiteral("Verified:")) + count_text(result.verified)
          << padded(QStringLiteral("Modified:")) + count_text(result.modified_count())
          << padded(QStringLiteral("Missing:")) + count_text(result.missing_count())
          << padded(QStringLiteral("Invalid index entries:")) + count_text(result.invalid_count())
          << padded(QStringLiteral("Changed while checking:")) + count_text(result.changed_count())
          << padded(QStringLiteral("Unexpected files:")) + count_text(result.unexpected_count());
    if (with_manifest) {
        lines << QString() << padded(QStringLiteral("Export manifest rows:")) + count_text(transcript.total)
              << padded(QStringLiteral("Transcript verified:")) + count_text(transcript.verified)
              << padded(QStringLiteral("Transcript modified:")) + count_text(transcript.modified_count())
              << padded(QStringLiteral("Transcript missing:")) + count_text(transcript.missing_count())
              << padded(QStringLiteral("Manifest invalid:")) + count_text(transcript.invalid_count())
              << padded(QStringLiteral("Transcript changed:")) + count_text(transcript.changed_count())
              << padded(QStringLiteral("Transcript added:")) + count_text(transcript.unexpected_count());
    }
    if (result.ok) {
        lines << QString()
              << QStringLiteral("All indexed attachment files matched their recorded SHA-256 hashes.");
        if (with_manifest) {
            lines << QStringLiteral("All transcript files matched Export_Manifest.csv.");
        }
    } else {
        lines << QString() << QStringLiteral("Issues found:");
        append_issues(lines, result);
        append_issues(lines, transcript);
    }
    lines << QString() << QStringLiteral("Generated locally by Quillbrook.");
    return std::move(lines.text);
}

void write_export_manifest(const QString& folder, const QStringList& file_names) {
    QByteArray out(CSV_UTF8_BOM);
    append_csv_row(out, {QStringLiteral("File"), QStringLiteral("Bytes"), QStringLiteral("SHA256")});
    for (const QString& name : file_names) {
        const QString path = folder + u'/' + name;
        const QFileInfo info(path);
        if (!info.isFile()) {
            continue;
        }
        const QString sha = _file_sha256(path);
        append_csv_row(out, {name, QString::number(QFileInfo(path).size()), sha});
    }
    write_file_atomic(folder + u'/' + EXPORT_MANIFEST_FILE, out);
}

} // namespace qb
