/*
 * Builds JSON Lines text in one byte buffer and hands it to the device in large pieces. Each
 * begin_object or begin_array pushes a flag onto first_ and each end pops it, and member() reads
 * the innermost flag to decide whether a comma goes first. Calls must therefore nest properly, and
 * end_line must follow the close of a top-level object. Every typed value method starts with
 * member(). The buffer reaches the sink only through flush(), which end_line calls once about a
 * megabyte has built up and which the caller must call once more at the end.
 */
#include "exporter/json_lines.h"

#include "common/error.h"
#include "common/fs.h"

#include <charconv>
#include <cmath>

namespace qb {
namespace {

// 1,048,576 bytes. It is checked only at line ends, so the buffer can pass it by up to one line
// before it is flushed.
constexpr qsizetype FLUSH_BYTES = 1 << 20;

} // namespace

JsonLinesWriter::JsonLinesWriter(QIODevice& sink) : sink_(sink) {
    // The extra 64 KiB lets a line that crosses the threshold grow in place instead of forcing a
    // reallocation of the whole buffer.
    buffer_.reserve(FLUSH_BYTES + 64 * 1024);
}

void JsonLinesWriter::member(const char* key) {
    // At the top level first_ is empty, so no comma is written there; separate records are divided
    // by end_line's newline.
    if (!first_.empty()) {
        if (!first_.back()) {
            buffer_.append(',');
        }
        // For example, the first member of a new object finds true, writes no comma and sets
        // false; the second member finds false and prepends ','.
        first_.back() = false;
    }
    // A null key means an array element or a top-level value. Keys are copied without escaping, so
    // they must contain no quote, backslash or control character.
    if (key != nullptr) {
        buffer_.append('"');
        buffer_.append(key);
        buffer_.append("\":");
    }
}

void JsonLinesWriter::begin_object(const char* key) {
    member(key);
    buffer_.append('{');
    first_.push_back(true);
}

void JsonLinesWriter::end_object() {
    buffer_.append('}');
    first_.pop_back();
}

void JsonLinesWriter::begin_array(const char* key) {
    member(key);
    buffer_.append('[');
    first_.push_back(true);
}

void JsonLinesWriter::end_array() {
    buffer_.append(']');
    first_.pop_back();
}

void JsonLinesWriter::append_escaped(const QString& text) {
    static constexpr char HEX[] = "0123456789abcdef";
    buffer_.append('"');
    const QByteArray utf8 = text.toUtf8();
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    // The scan works on UTF-8 bytes. Every byte of a multi-byte character is at least 0x80, so
    // such bytes pass through unchanged and no character is split. run marks the first byte not
    // yet copied, so unescaped stretches are appended in one call.
    for (const char* c = run; c != end; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        // Copies the pending unescaped stretch before the escape replaces the current byte.
        buffer_.append(run, c - run);
        run = c + 1;
        switch (byte) {
        case '"':
            buffer_.append("\\\"");
            break;
        case '\\':
            buffer_.append("\\\\");
            break;
        case '\n':
            buffer_.append("\\n");
            break;
        case '\r':
            buffer_.append("\\r");
            break;
        case '\t':
            buffer_.append("\\t");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0x0F]};
            buffer_.append(escape, sizeof escape);
        }
        }
    }
    // Copies whatever follows the last escaped byte, or the whole text when nothing needed
    // escaping.
    buffer_.append(run, end - run);
    buffer_.append('"');
}

void JsonLinesWriter::string(const char* key, const QString& value) {
    member(key);
    append_escaped(value);
}

void JsonLinesWriter::integer(const char* key, qint64 value) {
    member(key);
    buffer_.append(QByteArray::number(value));
}

void JsonLinesWriter::real(const char* key, double value) {
    member(key);
    // JSON has no NaN or infinity, so those values become null rather than producing an unreadable
    // line.
    if (!std::isfinite(value)) {
        buffer_.append("null");
        return;
    }
    // The shortest text that reads back as the same number.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    buffer_.append(text, result.ptr - text);
}

void JsonLinesWriter::boolean(const char* key, bool value) {
    member(key);
    buffer_.append(value ? "true" : "false");
}

void JsonLinesWriter::null(const char* key) {
    member(key);
    buffer_.append("null");
}

void JsonLinesWriter::string(const char* key, const std::optional<QString>& value) {
    value ? string(key, *value) : null(key);
}

void JsonLinesWriter::integer(const char* key, const std::optional<qint64>& value) {
    value ? integer(key, *value) : null(key);
}

void JsonLinesWriter::real(const char* key, const std::optional<double>& value) {
    value ? real(key, *value) : null(key);
}

void JsonLinesWriter::text_or_null(const char* key, const QString& value) {
    value.isEmpty() ? null(key) : string(key, value);
}

void JsonLinesWriter::end_line() {
    buffer_.append('\n');
    // Because the size check runs only here, every flush except the caller's final one hands the
    // device whole lines.
    if (buffer_.size() >= FLUSH_BYTES) {
        flush();
    }
}

void JsonLinesWriter::flush() {
    if (buffer_.isEmpty()) {
        return;
    }
    // On failure the exception leaves the buffer uncleared.
    if (!write_all(sink_, buffer_)) {
        throw Error(QStringLiteral("Could not write the JSON Lines file: %1").arg(sink_.errorString()));
    }
    buffer_.clear();
}

} // namespace qb
