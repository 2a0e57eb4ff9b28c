#include "ui/main_window.h"

#include <QApplication>

namespace qb {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) { setWindowTitle(QStringLiteral("Quillbrook 1.0.0")); }

int run_app() {
    int argc = 1;
    char name[] = "quillbrook";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return QApplication::exec();
}

} // namespace qb
