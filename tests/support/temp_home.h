#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace qb::test {

// A throw-away home folder for one test: HOME, LOCALAPPDATA, APPDATA and the XDG folders point into
// it while the object lives, and their previous values come back afterwards. Nothing a test does can
// reach the real user's folders.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    // A path inside the home (not created).
    QString file(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
    // Sets or clears (nullopt) one variable for the life of this object.
    void set_env(const char* name, const std::optional<QString>& value);

private:
    QTemporaryDir dir_;
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// Writes bytes to a file, creating parent folders; fails the test on error.
void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

} // namespace qb::test
