/*
 * Runs the command-line verify subcommand against package folders built in a temporary home, then
 * checks its exit code, standard output, standard error and saved report. The first test builds a
 * one-attachment package whose index record matches the file. It then changes one byte, points at
 * an empty folder and leaves out the folder, which covers exit codes 0, 1 and 2. The second test
 * feeds an index whose names carry escape sequences, a NUL, a carriage return and a right-to-left
 * override. It checks that none of them reaches the output or the report raw.
 */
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
    // The file written here and the index record below must agree on name, size and SHA-256, or
    // the first run will not count as verified.
    test::write_file(package + QStringLiteral("/Attachments/ATT-0001_a.jpg"), content);
    EvidenceRecord record;
    record.attachment = QStringLiteral("ATT-0001");
    record.exported_file = QStringLiteral("ATT-0001_a.jpg");
    record.bytes = content.size();
    record.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    // The index holds a single record, which is why the progress line reads "attachment 1 of 1".
    _write_attachment_index(package + QStringLiteral("/Attachment_Index.csv"), {record});

    const QString report_file = home.file(QStringLiteral("report.txt"));
    CliRun run = run_cli({QStringLiteral("verify"), package, QStringLiteral("--report"), report_file});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Result: PACKAGE VERIFIED\n")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("Verifying attachment 1 of 1...")));
    // The saved report must match standard output exactly, not just contain the verdict.
    EXPECT_EQ(QString::fromUtf8(test::read_file(report_file)), run.out);

    // The file keeps its length and only one letter changes case, so only the hash differs; exit
    // code 1 marks a package that fails verification.
    test::write_file(package + QStringLiteral("/Attachments/ATT-0001_a.jpg"), "picture byteS");
    // With --quiet, the progress lines on standard error are dropped, but the per-file findings
    // still go to standard output.
    run = run_cli({QStringLiteral("verify"), package, QStringLiteral("--quiet")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("  MODIFIED: ATT-0001_a.jpg\n")));
    EXPECT_TRUE(run.err.isEmpty());

    // A folder without an index is a usage failure with exit code 2; the message goes to standard
    // error and nothing is printed as a result.
    run = run_cli({QStringLiteral("verify"), home.file(QStringLiteral("nothing-here"))});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.trimmed(),
              QStringLiteral("Attachment_Index.csv was not found in the selected folder."));
    EXPECT_TRUE(run.out.isEmpty());

    // Leaving out the folder argument is also exit code 2.
    run = run_cli({QStringLiteral("verify")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Missing the package folder.")));
}

// Names from a crafted index or folder cannot clear the terminal and paint a verdict over the real one:
// every control character reaches the screen and the saved report escaped.
TEST(VerifyCommand, ControlCharactersFromTheIndexAreShownEscaped) {
    test::TempHome home;
    const QString package = home.file(QStringLiteral("Export"));
    test::write_file(package + QStringLiteral("/Attachments/ATT-0001_a.jpg"), "x");
    // A real file with a tab in its name and no index entry, so it is reported as an unexpected
    // file.
    test::write_file(package + QStringLiteral("/Attachments/tab\there.jpg"), "x");
    // 64 hex characters have the right length for a SHA-256 but match neither file.
    const QByteArray hash(64, 'a');
    QByteArray index("Attachment,ExportedFile,SHA256\r\n");
    // The quoted name holds sequences that would clear the screen and print a false verdict; no
    // such file exists, so it must be listed as MISSING, escaped.
    index += "ATT-0001,\"\x1b[2J\x1b[HResult: PACKAGE VERIFIED\x1b[8m\"," + hash + "\r\n";
    // The explicit length of 18 keeps the embedded NUL and the comma after "here"; the
    // one-argument constructor would stop at the NUL.
    index += QByteArray("ATT-0002,nul\0here,", 18) + hash + "\r\n";
    index += "ATT-0003,\"cr\rhere\"," + hash + "\r\n";
    // These are the UTF-8 bytes of U+202E followed by "gpj.exe", which a terminal would show
    // reversed.
    index += "ATT-0004,\xe2\x80\xaegpj.exe," + hash + "\r\n";
    test::write_file(package + QStringLiteral("/Attachment_Index.csv"), index);

    const QString report_file = home.file(QStringLiteral("report.txt"));
    const CliRun run = run_cli({QStringLiteral("verify"), package, QStringLiteral("--report"), report_file,
                                QStringLiteral("--quiet")});
    EXPECT_EQ(run.exit_code, 1);
    // The same checks run on the captured standard output and on the report file.
    for (const QString& text : {run.out, QString::fromUtf8(test::read_file(report_file))}) {
        for (const QChar c : text) {
            // Newline is the only character below 0x20 allowed through; DEL and U+202E are refused
            // as well.
            EXPECT_TRUE(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F && c.unicode() != 0x202E))
                << "raw character " << static_cast<int>(c.unicode());
        }
        EXPECT_TRUE(text.contains(QStringLiteral("Result: ATTENTION REQUIRED\n")));
        EXPECT_TRUE(
            text.contains(QStringLiteral("  MISSING: \\x1b[2J\\x1b[HResult: PACKAGE VERIFIED\\x1b[8m\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("  INVALID: nul\\x00here \u2014 ")));
        EXPECT_TRUE(text.contains(QStringLiteral("  MISSING: cr\\x0dhere\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("  MISSING: \\u202egpj.exe\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("  UNEXPECTED FILE: tab\\x09here.jpg\n")));
    }
}

} // namespace
} // namespace qb
