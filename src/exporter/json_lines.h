#pragma once

// Writing JSON Lines as a stream: one object per line, built in a buffer that is handed to the device
// whenever it has grown large, so a conversation of any length is written in constant memory. Texts are
// written as UTF-8 with only what JSON requires escaped; a line never holds a raw line break.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <optional>
#include <vector>

namespace qb {

class JsonLinesWriter {
public:
    explicit JsonLinesWriter(QIODevice& sink);

    // Objects and arrays, at the top of a line or as the value of a key (inside an object) or as the
    // next element (inside an array: key empty).
    void begin_object(const char* key = nullptr);
    void end_object();
    void begin_array(const char* key = nullptr);
    void end_array();

    // A member (inside an object) or an element (inside an array: key null).
    void string(const char* key, const QString& value);
    void integer(const char* key, qint64 value);
    void real(const char* key, double value); // null when not finite
    void boolean(const char* key, bool value);
    void null(const char* key);
    // The value, or null when absent.
    void string(const char* key, const std::optional<QString>& value);
    void integer(const char* key, const std::optional<qint64>& value);
    void real(const char* key, const std::optional<double>& value);
    // The text, or null when it is empty.
    void text_or_null(const char* key, const QString& value);

    // Ends the line whose top-level object was just closed.
    void end_line();
    // Hands everything written so far to the device. Throws qb::Error when the device refuses it.
    void flush();

private:
    void member(const char* key);
    void append_escaped(const QString& text);

    QIODevice& sink_;
    QByteArray buffer_;
    std::vector<bool> first_; // per open container: nothing written into it yet
};

} // namespace qb
