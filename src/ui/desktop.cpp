/*
 * Sends URLs and local paths to the desktop's default handlers through QDesktopServices, unless a
 * RecordedDesktop has created the file-local Record. In that case open_url appends each URL and
 * returns the stored result without launching anything.
 */
#include "ui/desktop.h"

#include <QDesktopServices>
#include <memory>

namespace qb::desktop {
namespace {

struct Record {
    bool result = true;
    QList<QUrl> opened;
};

std::unique_ptr<Record> record;

} // namespace

bool open_url(const QUrl& url) {
    if (record != nullptr) {
        record->opened.append(url);
        return record->result;
    }
    return QDesktopServices::openUrl(url);
}

bool open_path(const QString& path) {
    return open_url(QUrl::fromLocalFile(path));
}

RecordedDesktop::RecordedDesktop() {
    // Only one recorder may live at a time.
    Q_ASSERT(!record);
    record = std::make_unique<Record>();
}

RecordedDesktop::~RecordedDesktop() {
    record.reset();
}

void RecordedDesktop::set_result(bool ok) {
    record->result = ok;
}

const QList<QUrl>& RecordedDesktop::opened() const {
    return record->opened;
}

} // namespace qb::desktop
