#include "platform/platform.h"
#include "ui/main_window.h"

#include <QGuiApplication>

int main() {
    qb::platform::read_local_zone_once();
    // Lets the desktop match the window to its installed entry (name and icon), on Wayland too.
    QGuiApplication::setDesktopFileName(QStringLiteral(QB_APP_ID));
    return qb::run_app();
}
