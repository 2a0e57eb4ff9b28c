#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Handing files, folders and addresses to the desktop's own handlers (the file manager, the browser).
// Everything goes through here so that GUI tests can see what would have been opened without
// launching anything (RecordedDesktop below).
namespace qb::desktop {

// Opens a local file or folder with its default handler; false when the desktop refused.
bool open_path(const QString& path);
// Opens an address with its default handler; false when the desktop refused.
bool open_url(const QUrl& url);

// Test seam. While one of these lives, nothing is launched: every request is recorded (local paths as
// file URLs) and answered with `result`. GUI thread only.
class RecordedDesktop {
public:
    RecordedDesktop();
    ~RecordedDesktop();
    RecordedDesktop(const RecordedDesktop&) = delete;
    RecordedDesktop& operator=(const RecordedDesktop&) = delete;

    // What the next requests report back.
    void set_result(bool ok);
    const QList<QUrl>& opened() const;
};

} // namespace qb::desktop
