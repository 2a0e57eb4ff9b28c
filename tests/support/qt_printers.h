#pragma once

// Readable GoogleTest output for Qt text: failures show the text instead of raw UTF-16 units.

#include <QByteArray>
#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << "bytes " << bytes.toHex().toStdString();
}
