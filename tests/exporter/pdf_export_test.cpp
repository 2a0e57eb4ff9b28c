// A transcript printed in pieces by the real browser, through the export job.
#include "common/error.h"
#include "contacts/contact_lookup.h"
#include "export_fixture.h"
#include "exporter/export_job.h"
#include "exporter/pdf_printer.h"
#include "support/backup_builder.h"
#include "support/cli_run.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::apple_ns;

// Three days of five long messages, each found once in the PDF's text by its opening words.
class PrintInPieces : public ::testing::Test {
protected:
    // The fixture provides the home folder, the chat database and the chat id; the destination and
    // temporary folders lie inside that home.
    test::ConversationFixture f;
    QString destination = f.home.file(QStringLiteral("Exports"));
    QString tmp = f.home.file(QStringLiteral("tmp"));
    QStringList texts;
    QStringList statuses;
    // Filled in by the print_pdf callback during run_export_job and read after the job returns.
    PdfPrintResult printed;
    // Called with each status of the print.
    std::function<void(const QString&)> on_status;

    // Fifteen messages over March 5 to 7, 2024, seven minutes apart within a day, with every other
    // one flagged. Each text is its opening phrase followed by a filler phrase repeated 30 times,
    // so every day is long.
    void SetUp() override {
        for (int day = 0; day < 3; ++day) {
            for (int n = 0; n < 5; ++n) {
                texts << QStringLiteral("Message %1-%2 on its way").arg(day + 1).arg(n + 1);
                f.add(texts.last() + QStringLiteral(" and then some more words").repeated(30),
                      apple_ns(2024, 3, 5 + day, 10, n * 7), n % 2 == 1);
            }
        }
        f.open();
        // The request points backup_path at this folder, so a backup has to exist there.
        test::BackupBuilder().write(f.home.file(QStringLiteral("backup")));
        // The browser's profiles go to a private temporary folder, so that leftovers show.
        ASSERT_TRUE(QDir().mkpath(tmp));
        // Pointing TMPDIR at the private folder lets left_over see any browser profile the print
        // leaves behind.
        f.home.set_env("TMPDIR", tmp);
    }

    ExportRequest request() {
        ExportRequest r;
        r.backup_path = f.home.file(QStringLiteral("backup"));
        r.ios_version = QStringLiteral("17.4");
        r.sms_db_path = f.home.file(QStringLiteral("sms.db"));
        r.contact_lookup = std::make_shared<const ContactLookup>();
        r.compatibility_profile = std::make_shared<const CompatibilityProfile>();
        r.conversation_id = f.chat;
        r.conversation_title = QStringLiteral("Friends");
        r.format = EXPORT_FORMAT_PDF;
        r.destination = destination;
        // Pieces as large as the header and the first day: each day (longer than the header) is a piece.
        r.print_pdf = [this](const QString& html, const QString& pdf) {
            const TranscriptLayout layout = scan_transcript(html);
            std::vector<qint64> days;
            for (const TranscriptLayout::Mark& mark : layout.marks) {
                if (mark.day) {
                    days.push_back(mark.markup_bytes);
                }
            }
            EXPECT_EQ(days.size(), 3u);
            PdfAttemptLimits limits;
            // The limit is the offset where day 2 begins plus 100 bytes, so the header and day 1
            // fit in one piece, and days 2 and 3 each become a piece.
            limits.pieces.markup_bytes = days.at(1) + 100;
            // Every status is recorded in order before on_status sees it, so the cancel test can
            // check the last status that arrived.
            printed = _html_to_pdf_with(html, pdf, find_browsers(), limits, [this](const QString& text) {
                statuses << text;
                if (on_status) {
                    on_status(text);
                }
            });
        };
        return r;
    }

    // What stays in the destination and the temporary folder; empty when nothing does.
    QStringList left_over() const {
        // Hidden entries count too, so leftovers with dotted names are also reported.
        const auto filter = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        return QDir(destination).entryList(filter) + QDir(tmp).entryList(filter);
    }
};

TEST_F(PrintInPieces, PiecesJoinIntoOnePdfThatReadsLikeOne) {
    const QString folder = run_export_job(request());
    const QString pdf = folder + QStringLiteral("/conversation.pdf");
    // One piece per day, with three statuses for the pieces followed by one for the join.
    ASSERT_EQ(printed.pieces, 3);
    EXPECT_EQ(
        statuses,
        (QStringList{QStringLiteral("Printing PDF... 1 of 3"), QStringLiteral("Printing PDF... 2 of 3"),
                     QStringLiteral("Printing PDF... 3 of 3"), QStringLiteral("Joining PDF pages...")}));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("compatibility_report.json"), QStringLiteral("conversation.pdf")}));
    EXPECT_TRUE(QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Read by another PDF library than the one that joined it.
    const test::CliRun info = test::run_program(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_EQ(info.exit_code, 0) << info.err.toStdString();
    // Reads the value of a "Name: value" line from the pdfinfo output.
    const auto field = [&](const char* name) {
        const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption);
        return line.match(info.out).captured(1).trimmed();
    };
    int sum = 0;
    for (int pages : printed.piece_pages) {
        EXPECT_GE(pages, 1);
        sum += pages;
    }
    // The joined file must contain exactly the pages of all pieces, so nothing is lost or added by
    // the join.
    EXPECT_EQ(field("Pages").toInt(), sum);
    EXPECT_EQ(field("Title"), QStringLiteral("_render_temp.html")) << "as the browser titles a single print";
    EXPECT_EQ(field("Tagged"), QStringLiteral("yes"));
    EXPECT_EQ(field("Page size"), QStringLiteral("612 x 792 pts (letter)"));

    const test::CliRun text = test::run_program(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exit_code, 0) << text.err.toStdString();
    qsizetype at = -1;
    // Each opening phrase must occur once and after the previous one, which shows no message is
    // repeated, dropped or reordered.
    for (const QString& message : texts) {
        EXPECT_EQ(text.out.count(message), 1) << message.toStdString();
        EXPECT_GT(text.out.indexOf(message), at) << message.toStdString() << " is in its place";
        at = text.out.indexOf(message);
    }
    EXPECT_EQ(text.out.count(QStringLiteral("Friends")), 1) << "one header";
    EXPECT_EQ(text.out.count(QStringLiteral("Time zone:")), 1);
    EXPECT_EQ(text.out.count(QStringLiteral("Generated locally.")), 1) << "one footer";
    // No blank page, and each piece after the first starts a page with its day.
    QStringList pages = text.out.split(u'\f');
    if (pages.last().trimmed().isEmpty()) {
        pages.removeLast();
    }
    ASSERT_EQ(pages.size(), sum);
    for (const QString& page : pages) {
        EXPECT_FALSE(page.trimmed().isEmpty());
    }
    // The first page of piece two sits at the page count of piece one, and the first page of piece
    // three follows the first two pieces.
    const int second = printed.piece_pages[0];
    const int third = second + printed.piece_pages[1];
    EXPECT_TRUE(pages[second].trimmed().startsWith(QStringLiteral("Wednesday, March 6, 2024")))
        << pages[second].toStdString();
    EXPECT_TRUE(pages[third].trimmed().startsWith(QStringLiteral("Thursday, March 7, 2024")))
        << pages[third].toStdString();
}

TEST_F(PrintInPieces, CancelDuringTheSecondPieceLeavesNothing) {
    // Asks the thread that delivers the second piece's status to stop.
    on_status = [](const QString& text) {
        if (text == QStringLiteral("Printing PDF... 2 of 3")) {
            QThread::currentThread()->requestInterruption();
        }
    };
    QString outcome;
    // The job runs on its own thread so the interruption request reaches it. Any exception is
    // turned into an outcome string, so the test reports it instead of failing without a message.
    QThread* worker = QThread::create([&] {
        try {
            run_export_job(request());
            outcome = QStringLiteral("published");
        } catch (const OperationCancelled&) {
            outcome = QStringLiteral("canceled");
        } catch (const std::exception& error) {
            outcome = QString::fromUtf8(error.what());
        }
    });
    worker->start();
    // Waits up to 120 seconds for the job to end.
    ASSERT_TRUE(worker->wait(120000));
    delete worker;
    EXPECT_EQ(outcome, QStringLiteral("canceled"));
    // No status after the second piece's may arrive, neither a third piece nor the join.
    EXPECT_EQ(statuses.last(), QStringLiteral("Printing PDF... 2 of 3"));
    EXPECT_EQ(left_over(), QStringList()) << "no staging folder, piece or browser profile stays";
}

} // namespace
} // namespace qb
