// Set-up shared by the fuzz targets: the process's one Qt application object, and the input written to a
// file for the readers that take a path.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace qb_fuzz {

// Creates the application object on the first call; later calls do nothing.
inline void ensure_application(const char* target_name) {
    static char name[64] = {};
    static int argc = 1;
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        qstrncpy(name, target_name, sizeof name);
        static QCoreApplication app(argc, argv);
    }
}

// Writes the input to path, replacing what was there; false if it could not be written whole.
inline bool write_input(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

} // namespace qb_fuzz
