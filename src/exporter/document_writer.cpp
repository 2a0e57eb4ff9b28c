/*
 * Collects the document as UTF-8 bytes in one buffer and hands them to the sink once the buffer
 * reaches FLUSH_BYTES, so the sink sees few large writes. The tail below that size stays buffered
 * until flush is called, and the class has no destructor that writes it, so callers must end with
 * flush. html_entity holds the escaping rule, and both the byte-level append_escaped and the
 * string-level _html_escape use it. data_uri streams a file as Base64 through the same buffer.
 * _attachment_data_uri runs a writer over an in-memory QBuffer to get that text as a string.
 */
#include "exporter/document_writer.h"

#include "common/error.h"
#include "common/fs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>

namespace qb {

namespace {

// 1 MiB. The buffer is checked only after an append, so it can grow past this by the size of that
// append. The constructor reserves 4096 bytes extra for small overshoots.
constexpr qsizetype FLUSH_BYTES = 1 << 20;
// Base64 turns every 3 bytes into 4 characters; reading in multiples of 3 keeps pieces joinable.
constexpr qint64 BASE64_READ_BYTES = 3 * 256 * 1024;

// The entity that stands for an ASCII character in the document, or null for one that stands for itself:
// the five characters markup gives meaning to, and (when asked) the line feed as a line break.
const char* html_entity(char c, bool line_breaks) {
    // The apostrophe becomes a numeric reference. A carriage return passes through unchanged, so
    // CR LF with line_breaks becomes CR followed by "<br>".
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#x27;";
    case '\n':
        return line_breaks ? "<br>" : nullptr;
    default:
        return nullptr;
    }
}

// The path is shown with the platform's separators, followed by QFile's reason.
Error attachment_read_error(const QString& path, const QFile& file) {
    return Error(QStringLiteral("Could not read the attachment %1: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace

DocumentWriter::DocumentWriter(QIODevice& sink) : sink_(sink) {
    buffer_.reserve(FLUSH_BYTES + 4096);
}

void DocumentWriter::raw(const char* text) {
    buffer_.append(text);
    if (buffer_.size() >= FLUSH_BYTES) {
        flush();
    }
}

void DocumentWriter::data_uri(const QString& path, const QString& mime_type) {
    // A given type is trimmed first. An empty or blank type falls back to the guess from the
    // extension, then to "application/octet-stream".
    QString mime = mime_type.trimmed();
    if (mime.isEmpty()) {
        mime = _guess_mime_type(path);
    }
    if (mime.isEmpty()) {
        mime = QStringLiteral("application/octet-stream");
    }
    raw("data:");
    // Escaped like any other text, so a caller-given type cannot bring markup characters into the
    // document.
    escaped(mime);
    raw(";base64,");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw attachment_read_error(path, file);
    }
    for (;;) {
        // 786432 bytes encode to exactly 1048576 Base64 characters with no padding. Padding
        // therefore comes only from a final short piece, and the joined pieces equal the encoding
        // of the whole file.
        const QByteArray piece = file.read(BASE64_READ_BYTES);
        // An empty read means either end of file or a failure; file.error() below tells them
        // apart.
        if (piece.isEmpty()) {
            break;
        }
        append(piece.toBase64());
    }
    if (file.error() != QFileDevice::NoError) {
        throw attachment_read_error(path, file);
    }
}

// The buffer is cleared only after a successful write. When write_all fails, Error is thrown and
// the bytes stay in buffer_.
void DocumentWriter::flush() {
    if (!buffer_.isEmpty()) {
        if (!write_all(sink_, buffer_)) {
            throw Error(QStringLiteral("Could not write the transcript: %1").arg(sink_.errorString()));
        }
        buffer_.clear();
    }
}

// _html_escape's result in UTF-8, made from the UTF-8 bytes directly (the five characters are ASCII, and
// no byte of a multi-byte UTF-8 sequence is), without an escaped copy of the text.
void DocumentWriter::append_escaped(const QString& text, bool line_breaks) {
    // run marks the start of bytes not yet copied. At each byte that needs an entity, the bytes
    // before it are copied, then the entity, and run moves past that byte. For example, "a<b"
    // copies "a", then "&lt;", and the tail "b" is copied after the loop.
    const QByteArray utf8 = text.toUtf8();
    const char* run = utf8.constData();
    const char* end = run + utf8.size();
    for (const char* c = run; c != end; ++c) {
        const char* entity = html_entity(*c, line_breaks);
        if (entity != nullptr) {
            buffer_.append(run, c - run);
            buffer_.append(entity);
            run = c + 1;
        }
    }
    buffer_.append(run, end - run);
    if (buffer_.size() >= FLUSH_BYTES) {
        flush();
    }
}

void DocumentWriter::append(const QByteArray& bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= FLUSH_BYTES) {
        flush();
    }
}

// Backslashes count as separators, and trailing separators are dropped first. For example,
// "C:\dir\a.jpg\" gives "a.jpg". A path made only of separators gives an empty name.
QString last_path_segment(const QString& path) {
    QString normalized = path;
    normalized.replace(u'\\', u'/');
    while (normalized.endsWith(u'/')) {
        normalized.chop(1);
    }
    return normalized.section(u'/', -1);
}

QString _html_escape(const QString& text) {
    QString out;
    // One extra character per eight is reserved as room for entities; more only costs a
    // reallocation.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        // Only characters below 0x80 are looked up, and line breaks are never requested, so line
        // feeds stay as they are.
        const char* entity =
            c.unicode() < 0x80 ? html_entity(static_cast<char>(c.unicode()), false) : nullptr;
        if (entity != nullptr) {
            out += QLatin1String(entity);
        } else {
            out += c;
        }
    }
    return out;
}

QString _guess_mime_type(const QString& file_name) {
    // The table is built on the first call and shared afterwards. Its keys are lower-case,
    // matching the lowered extension below.
    static const QHash<QString, QString> types = {
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("heif"), QStringLiteral("image/heif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("tif"), QStringLiteral("image/tiff")},
        {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("mpg"), QStringLiteral("video/mpeg")},
        {QStringLiteral("mpeg"), QStringLiteral("video/mpeg")},
        {QStringLiteral("wmv"), QStringLiteral("video/x-ms-wmv")},
        {QStringLiteral("3gp"), QStringLiteral("video/3gpp")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("amr"), QStringLiteral("audio/amr")},
        {QStringLiteral("caf"), QStringLiteral("audio/x-caf")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("wav"), QStringLiteral("audio/x-wav")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
        {QStringLiteral("vcf"), QStringLiteral("text/vcard")},
        {QStringLiteral("ics"), QStringLiteral("text/calendar")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("rtf"), QStringLiteral("application/rtf")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral("pptx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
        {QStringLiteral("pkpass"), QStringLiteral("application/vnd.apple.pkpass")},
    };
    const QString name = last_path_segment(file_name);
    // Only the text after the last dot counts. "a.tar.gz" looks up "gz" and finds nothing, while
    // ".png" looks up "png". A name ending in a dot looks up an empty extension and gets an empty
    // result.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) {
        return {};
    }
    return types.value(name.mid(dot + 1).toLower());
}

QString _attachment_data_uri(const QString& path, const QString& mime_type) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DocumentWriter writer(buffer);
    writer.data_uri(path, mime_type);
    // This flush is required: data_uri can leave its whole output, or the tail of it, in the
    // writer's buffer.
    writer.flush();
    return QString::fromUtf8(buffer.data());
}

} // namespace qb
