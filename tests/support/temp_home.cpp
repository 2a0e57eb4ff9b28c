/*
 * Points the home and application-data variables into a QTemporaryDir for one test and restores
 * them on destruction. set_env records each variable's first value in saved_, and the file helpers
 * report problems as test failures.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace qb::test {

TempHome::TempHome() {
    if (!dir_.isValid()) {
        ADD_FAILURE() << "could not create a temporary home";
    }
    set_env("HOME", path());
    set_env("LOCALAPPDATA", file(QStringLiteral("AppData/Local")));
    set_env("APPDATA", file(QStringLiteral("AppData/Roaming")));
    set_env("XDG_DATA_HOME", file(QStringLiteral(".local/share")));
    set_env("XDG_CONFIG_HOME", file(QStringLiteral(".config")));
    set_env("XDG_CACHE_HOME", file(QStringLiteral(".cache")));
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

void TempHome::set_env(const char* name, const std::optional<QString>& value) {
    const QByteArray key(name);
    // Only a name's first change is saved, so the destructor restores the value from before this
    // object; nullopt means the variable was unset.
    if (saved_.find(key) == saved_.end()) {
        saved_[key] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
    if (value) {
        qputenv(name, value->toUtf8());
    } else {
        qunsetenv(name);
    }
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_ macros return from this void function, so a failed open skips the write.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

} // namespace qb::test
