#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    err << "Usage: quillbrook-cli COMMAND [OPTIONS]\n";
    return 2;
}
