#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

// Linux: whether a verified update package can go to the system's software installer for this
// computer. Handing a package over is only worth it when installing it replaces what runs (this program
// came from the installed package) and when the package is for this computer's architecture; otherwise
// the user gets the verified file and the command that installs it.
namespace qb {

struct PackageHandover {
    bool can_install = false;
    QString reason;  // one sentence saying why it cannot, when it cannot
    QString command; // what installs the file by hand: sudo apt install "<file>"
};

// The programs asked and where, for tests: dpkg-query (who owns the running program's file), dpkg (this
// computer's architecture) and dpkg-deb (the package's). Each may take up to the time-out.
struct PackageTools {
    QString dpkg_query = QStringLiteral("dpkg-query");
    QString dpkg = QStringLiteral("dpkg");
    QString dpkg_deb = QStringLiteral("dpkg-deb");
    QString package_name = QStringLiteral("quillbrook");
    std::chrono::milliseconds timeout{10000};
};

// Runs the three queries (blocking: meant for the download's background job). program_path is the
// running program's file.
PackageHandover check_package_handover(const QString& package_file, const QString& program_path,
                                       const PackageTools& tools = {});

} // namespace qb
