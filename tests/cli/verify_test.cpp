#include "exporter/evidence_package.h"
#include "support/cli_run.h"
#include "support/shared_data.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::CliRun;
using test::run_cli;

TEST(VerifyCommand, ExitCodeFollowsTheResultAndReportIsSaved) {
    test::TempHome home;
    const QString package = home.file(QStringLiteral("Export"));
    const QByteArray content = "picture bytes";
    test::write_file(package + QStringLiteral("/Attachments/ATT-0001_a.jpg"), content);
    EvidenceRecord record;
    record.attachment = QStringLiteral("ATT-0001");
    record.exported_file = QStringLiteral("ATT-0001_a.jpg");
    record.bytes = content.size();
    record.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    _write_attachment_index(package + QStringLiteral("/Attachment_Index.csv"), {record});

    const QString report_file = home.file(QStringLiteral("report.txt"));
    CliRun run = run_cli({QStringLiteral("verify"), package, QStringLiteral("--report"), report_file});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Result: PACKAGE VERIFIED\n")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("Verifying attachment 1 of 1...")));
    EXPECT_EQ(QString::fromUtf8(test::read_file(report_file)), run.out);

    test::write_file(package + QStringLiteral("/Attachments/ATT-0001_a.jpg"), "picture byteS");
    run = run_cli({QStringLiteral("verify"), package, QStringLiteral("--quiet")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("  MODIFIED: ATT-0001_a.jpg\n")));
    EXPECT_TRUE(run.err.isEmpty());

    run = run_cli({QStringLiteral("verify"), home.file(QStringLiteral("nothing-here"))});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.trimmed(),
              QStringLiteral("Attachment_Index.csv was not found in the selected folder."));
    EXPECT_TRUE(run.out.isEmpty());

    run = run_cli({QStringLiteral("verify")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Missing the package folder.")));
}

} // namespace
} // namespace qb
