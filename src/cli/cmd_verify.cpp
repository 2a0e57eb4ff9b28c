// quillbrook-cli verify PACKAGE_DIR [--report FILE]: re-hashes an exported attachment package and prints
// the verification report; exit 0 when every file matched, 1 when something needs attention.
#include "cli/command.h"
#include "common/fs.h"
#include "exporter/evidence_package.h"
#include "platform/platform.h"

#include <QDir>

namespace qb::cli {
namespace {

int run(Args& args, Io& io) {
    const std::optional<QString> report_path = args.value(QStringLiteral("--report"));
    const QString folder = args.positional(QStringLiteral("the package folder"));
    args.finish();

    const AttachmentVerification result = verify_attachment_package(
        QDir::fromNativeSeparators(folder), [&io](const QString& text) { io.status(text); });
    const QString report = format_attachment_verification_report(result);
    // The names come from the package's index: shown cleaned, saved as they are.
    io.out << printable_lines(report);
    io.out.flush();
    if (report_path) {
        const QString path = QDir::fromNativeSeparators(platform::expand_user(*report_path));
        write_file_atomic(path, report.toUtf8());
        io.status(QStringLiteral("Verification report saved: %1").arg(QDir::toNativeSeparators(path)));
    }
    return result.ok ? EXIT_OK : EXIT_ATTENTION;
}

const Register registration{
    {QStringLiteral("verify"), QStringLiteral("verify PACKAGE_DIR [--report FILE]"), run}};

} // namespace
} // namespace qb::cli
