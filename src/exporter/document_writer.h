#pragma once

// Writing an HTML document a buffer at a time, in UTF-8, with the escaping the transcript uses.

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace qb {

// The document is written through this, in UTF-8, a buffer at a time. Write failures throw Error.
class DocumentWriter {
public:
    explicit DocumentWriter(QIODevice& sink);

    void raw(const char* text);
    void raw(const QByteArray& bytes) { append(bytes); }
    void text(const QString& text) { append(text.toUtf8()); }
    void escaped(const QString& text) { append_escaped(text, false); }
    // Escaped, with line feeds as line breaks.
    void escaped_lines(const QString& text) { append_escaped(text, true); }
    // "data:{mime};base64,{data}" of a file, streamed from the file.
    void data_uri(const QString& path, const QString& mime_type);
    void flush();

private:
    void append_escaped(const QString& text, bool line_breaks);
    void append(const QByteArray& bytes);

    QIODevice& sink_;
    QByteArray buffer_;
};

// Text with &, <, >, " and ' replaced by character references.
QString _html_escape(const QString& text);

// "data:{mime};base64,{data}" for a file: the given type (trimmed), else one guessed from the file
// name's extension, else "application/octet-stream"; Base64 without line breaks.
QString _attachment_data_uri(const QString& path, const QString& mime_type = {});

// The type guessed from a file name's extension, or empty.
QString _guess_mime_type(const QString& file_name);

// The last segment of a device path ("/" or "\" separated), ignoring trailing separators.
QString last_path_segment(const QString& path);

} // namespace qb
