#include "support/temp_home.h"
#include "update/package_handover.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Linux: a package is offered for installing only when it updates the running program and suits this
// computer; otherwise the reason says why and the command installs the file by hand.
TEST(PackageHandover, OnlyForAnInstalledProgramAndThisComputersArchitecture) {
    struct Case {
        const char* name;
        const char* owner;        // what dpkg-query -S prints; empty: the file belongs to no package
        const char* architecture; // of the downloaded package
        bool can_install;
        QString reason;
    };
    const QString not_packaged = QStringLiteral(
        "This copy of Quillbrook was not installed from its package, so installing the package would not "
        "update it.");
    const std::vector<Case> cases = {
        {"installed from the package", "quillbrook: %1", "amd64", true, {}},
        {"multiarch owner line", "quillbrook:amd64: %1", "amd64", true, {}},
        {"a package for every architecture", "quillbrook: %1", "all", true, {}},
        {"a package for another architecture", "quillbrook: %1", "arm64", false,
         QStringLiteral("The downloaded package is for arm64 computers, not for this one (amd64).")},
        {"built and run from a folder", "", "amd64", false, not_packaged},
        {"a file of another package", "other-tool: %1", "amd64", false, not_packaged},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        const QString bin = home.file(QStringLiteral("bin"));
        const QString program = home.file(QStringLiteral("usr/bin/quillbrook"));
        test::write_file(program, "program");
        const QString resolved = QFileInfo(program).canonicalFilePath();
        const auto script = [&](const QString& name, const QByteArray& body) {
            test::write_file(bin + u'/' + name, "#!/bin/sh\n" + body);
            QFile::setPermissions(bin + u'/' + name,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        const QByteArray owner =
            *c.owner != '\0' ? QString::fromLatin1(c.owner).arg(resolved).toUtf8() : QByteArray();
        script(QStringLiteral("dpkg-query"),
               owner.isEmpty() ? "echo \"dpkg-query: no path found matching pattern $2\" >&2\nexit 1\n"
                               : "[ \"$1\" = -S ] && [ \"$2\" = '" + resolved.toUtf8() +
                                     "' ] || exit 9\necho '" + owner + "'\n");
        script(QStringLiteral("dpkg"), "[ \"$1\" = --print-architecture ] || exit 9\necho amd64\n");
        script(QStringLiteral("dpkg-deb"),
               QByteArray("[ \"$1\" = --field ] && [ \"$3\" = Architecture ] || exit 9\n"
                          "echo ") +
                   c.architecture + "\n");
        home.set_env("PATH", bin);
        const QString package = home.file(QStringLiteral("Quillbrook 1.1.0.deb"));
        const PackageHandover handover = check_package_handover(package, program);
        EXPECT_EQ(handover.can_install, c.can_install) << c.name;
        EXPECT_EQ(handover.reason, c.reason) << c.name;
        EXPECT_EQ(handover.command, QStringLiteral("sudo apt install \"%1\"").arg(package)) << c.name;
    }
}

} // namespace
} // namespace qb
