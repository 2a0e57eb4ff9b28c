/*
 * Tests for printing HTML to PDF through a headless Chromium-family browser. Most tests replace
 * the browser with shell scripts that log their arguments and then behave as told. They check
 * several behaviours: each browser is tried with --headless=new and then --headless; success
 * depends only on the PDF left behind; hung runs are stopped along with their child processes;
 * each attempt's profile folder is removed; a long transcript is printed in pieces and then
 * joined; and the failure messages are exact. Browser discovery on Windows and Unix is tested
 * against fake install folders, and one last test prints through a real browser.
 */
#include "common/error.h"
#include "exporter/pdf_join.h"
#include "exporter/pdf_printer.h"
#include "support/fake_browser.h"
#include "support/process_state.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::process_ends;

// Fake browsers: shell scripts that record how they were called and then behave as told.
class FakeBrowserTest : public ::testing::Test {
protected:
    test::TempHome home;
    QString log = home.file(QStringLiteral("calls.log"));
    QString html = home.file(QStringLiteral("my page.html"));
    QString pdf = home.file(QStringLiteral("out/conversation.pdf"));
    // Small limits so that failing attempts and the timeout test end quickly.
    PdfAttemptLimits quick{5000ms, 3, 10ms};

    void SetUp() override {
        test::write_file(html, "<html><body>hi</body></html>");
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("out"))));
    }

    // The script records its switch, output path, profile folder and document in its arguments,
    // and appends an "arg" line per argument plus one "call" line. It then runs the given
    // behaviour with $out, $doc, $headless and $profile set. The document's %20 is turned back
    // into spaces so grep can read "my page.html". The profile counts as "fresh" only when it
    // exists and is empty. Only the owner may execute the script.
    QString fake(const QString& name, const QString& behaviour) {
        const QString path = home.file(QStringLiteral("bin/") + name);
        const QString script = QStringLiteral(R"sh(#!/bin/sh
for a in "$@"; do
  case "$a" in
    --headless*) headless="$a" ;;
    --print-to-pdf=*) out="${a#--print-to-pdf=}" ;;
    --user-data-dir=*) profile="${a#--user-data-dir=}" ;;
    file://*) doc="${a#file://}" ;;
  esac
  echo "arg $a" >> '%1'
done
if [ -d "$profile" ] && [ -z "$(ls -A "$profile")" ]; then fresh=fresh; else fresh=stale; fi
doc=$(echo "$doc" | sed 's/%20/ /g')
echo "call %2 $headless $fresh $profile $(grep -o -E '(Mon|Tues|Wednes)day' "$doc" 2>/dev/null | tr '\n' ,)" >> '%1'
%3
)sh")
                                   .arg(log, name, behaviour);
        test::write_file(path, script.toUtf8());
        // Without the execute bit the printer could not start the script at all.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The "call" lines of the log: name, switch, whether the profile was new and empty, profile path, and
    // the weekdays the printed document names.
    QList<QStringList> calls() const {
        // Each call line splits on spaces into name, switch, fresh or stale, profile path, and the
        // weekdays joined by commas with a trailing one, e.g. "Monday,Tuesday,".
        QList<QStringList> out;
        for (const QString& line : QString::fromUtf8(test::read_file(log)).split(u'\n')) {
            if (line.startsWith(QStringLiteral("call "))) {
                out.append(line.mid(5).split(u' '));
            }
        }
        return out;
    }
    // Every run logs all of its arg lines before its call line, so stopping at the first call line
    // gives exactly the first run's arguments.
    QStringList args_of_first_call() const {
        QStringList args;
        for (const QString& line : QString::fromUtf8(test::read_file(log)).split(u'\n')) {
            if (line.startsWith(QStringLiteral("call "))) {
                break;
            }
            if (line.startsWith(QStringLiteral("arg "))) {
                args.append(line.mid(4));
            }
        }
        return args;
    }
    // An empty string means the print succeeded; otherwise it is the Error's message.
    QString print_error(const std::vector<BrowserCandidate>& browsers, const PdfAttemptLimits& limits) {
        try {
            _html_to_pdf_with(html, pdf, browsers, limits);
        } catch (const Error& error) {
            return error.message();
        }
        return QString();
    }
};

// 2000 zero bytes: not a real PDF, but large enough to pass for a printed one when only one run is
// made.
const QString WRITE_PDF = QStringLiteral("head -c 2000 /dev/zero > \"$out\"");

// Picky fails only with the new switch, so the same browser is retried with the old one, and Never
// is never started.
TEST_F(FakeBrowserTest, BrowserRejectingNewHeadlessIsRetriedWithOldSwitch) {
    const QString browser = fake(QStringLiteral("Picky"), QStringLiteral(R"(
if [ "$headless" = "--headless=new" ]; then echo "unknown switch --headless=new" >&2; exit 3; fi
)") + WRITE_PDF);
    const QString never = fake(QStringLiteral("Never"), WRITE_PDF);
    _html_to_pdf_with(html, pdf, {{QStringLiteral("Picky"), browser}, {QStringLiteral("Never"), never}},
                      quick);

    EXPECT_EQ(QFileInfo(pdf).size(), 2000);
    const auto made = calls();
    ASSERT_EQ(made.size(), 2) << "the second browser is not needed";
    EXPECT_EQ(made[0].mid(0, 3), (QStringList{QStringLiteral("Picky"), QStringLiteral("--headless=new"),
                                              QStringLiteral("fresh")}));
    EXPECT_EQ(made[1].mid(0, 3),
              (QStringList{QStringLiteral("Picky"), QStringLiteral("--headless"), QStringLiteral("fresh")}));
    // Each attempt gets a fresh empty profile of its own, and the asserts after this show it is
    // deleted after the run.
    EXPECT_NE(made[0][3], made[1][3]) << "every attempt gets its own profile";
    EXPECT_TRUE(QFileInfo(made[0][3]).fileName().startsWith(QStringLiteral("quillbrook_pdf_")));
    EXPECT_FALSE(QFileInfo::exists(made[0][3]));
    EXPECT_FALSE(QFileInfo::exists(made[1][3]));
}

// The HTML and PDF are given as relative paths, resolved from the working folder set here.
TEST_F(FakeBrowserTest, ArgumentsKeepTheBrowserOfflineAndPointAtAbsolutePaths) {
    const QString browser = fake(QStringLiteral("Good"), WRITE_PDF);
    // Relative paths are taken from the working folder, which goes back to what it was afterwards (the
    // temporary home is removed).
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home.path()));
    _html_to_pdf_with(QStringLiteral("my page.html"), QStringLiteral("out/conversation.pdf"),
                      {{QStringLiteral("Good"), browser}}, quick);
    // The working folder is restored before any assertion can stop the test, since the temporary
    // home is removed at the end.
    ASSERT_TRUE(QDir::setCurrent(previous));
    const QStringList args = args_of_first_call();
    ASSERT_GE(args.size(), 9);
    const QString profile = calls().value(0).value(3);
    // The first eight arguments come in this order, with the output given as an absolute path.
    EXPECT_EQ(
        args.mid(0, 8),
        (QStringList{QStringLiteral("--headless=new"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                     QStringLiteral("--allow-file-access-from-files"),
                     QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-pdf-header-footer"),
                     QStringLiteral("--print-to-pdf=") + QFileInfo(pdf).absoluteFilePath()}));
    // The document is passed last as a percent-encoded file URL, so the space in "my page.html"
    // becomes %20.
    EXPECT_EQ(args.last(),
              QUrl::fromLocalFile(QFileInfo(html).absoluteFilePath()).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(args.last().startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(args.last().endsWith(QStringLiteral("/my%20page.html")));
    for (const char* offline :
         {"--disable-background-networking", "--disable-component-update", "--disable-sync"}) {
        EXPECT_TRUE(args.contains(QLatin1String(offline))) << offline;
    }
    // --no-sandbox is passed only when running as root.
    EXPECT_EQ(args.contains(QStringLiteral("--no-sandbox")), ::geteuid() == 0);
}

// Crashy exits with 7 and writes to stderr, yet its 2000-byte file counts as printed. The exit
// code is never looked at for success.
TEST_F(FakeBrowserTest, SuccessIsJudgedOnlyByThePdf) {
    // Exit code 7 but a real file: printed. A 100-byte file or none at all: not printed.
    const QString crashy = fake(QStringLiteral("Crashy"),
                                WRITE_PDF + QStringLiteral("\necho 'GPU process crashed' >&2\nexit 7"));
    EXPECT_EQ(print_error({{QStringLiteral("Crashy"), crashy}}, quick), QString());
    EXPECT_EQ(QFileInfo(pdf).size(), 2000);

    const QString tiny = fake(QStringLiteral("Tiny"), QStringLiteral("head -c 100 /dev/zero > \"$out\""));
    const QString chatty = fake(QStringLiteral("Chatty"), QStringLiteral("echo '  printed nothing  '"));
    const QString message =
        print_error({{QStringLiteral("Tiny"), tiny}, {QStringLiteral("Chatty"), chatty}}, quick);
    // Each failed attempt adds "name switch: exit=N" followed by the program's output trimmed, so
    // Chatty's padded text appears as "printed nothing", while Tiny's empty output leaves a
    // trailing space.
    EXPECT_EQ(message, QStringLiteral("Browser PDF export failed.\n\n"
                                      "HTML was created successfully.\n\n"
                                      "Tiny --headless=new: exit=0 \n"
                                      "Tiny --headless: exit=0 \n"
                                      "Chatty --headless=new: exit=0 printed nothing\n"
                                      "Chatty --headless: exit=0 printed nothing"));
    // The 2000-byte PDF from Crashy is gone after the failed print, and neither 100-byte file
    // remained at the path.
    EXPECT_FALSE(QFileInfo::exists(pdf)) << "the earlier PDF was replaced, and no partial one stays";
}

TEST_F(FakeBrowserTest, HangingBrowserIsStoppedWithEverythingItStarted) {
    const QString pidfile = home.file(QStringLiteral("child.pid"));
    // Writes a large partial PDF, starts a background sleep whose pid is saved, then waits on it,
    // so the run only ends if stopped.
    const QString hang = fake(QStringLiteral("Hang"), QStringLiteral("head -c 50000 /dev/zero > \"$out\"\n"
                                                                     "sleep 1000 &\necho $! > '%1'\nwait")
                                                          .arg(pidfile));
    const QString good = fake(QStringLiteral("Good"), QStringLiteral("head -c 300 /dev/zero > \"$out\""));
    PdfAttemptLimits limits = quick;
    limits.run_timeout = 1000ms;
    const QString message = print_error({{QStringLiteral("Hang"), hang}}, limits);
    // A 1000 ms run_timeout shows in the message as "1 seconds", once for each switch.
    EXPECT_EQ(message, QStringLiteral("Browser PDF export failed.\n\nHTML was created successfully.\n\n"
                                      "Hang --headless=new: the browser did not finish within 1 seconds\n"
                                      "Hang --headless: the browser did not finish within 1 seconds"));
    // The partial PDF of a stopped run never passes for a printed one.
    EXPECT_FALSE(QFileInfo::exists(pdf));

    bool ok = false;
    const pid_t child = QString::fromLatin1(test::read_file(pidfile)).trimmed().toInt(&ok);
    ASSERT_TRUE(ok);
    // The background sleep is a child of the script, not the script itself; it ending shows the
    // stop reached the browser's descendants too.
    EXPECT_TRUE(process_ends(child)) << "the hanging browser's helper process was stopped too";

    // After a stopped run the next browser still gets its turn.
    EXPECT_EQ(print_error({{QStringLiteral("Hang"), hang}, {QStringLiteral("Good"), good}}, limits),
              QString());
    // Good wrote 300 bytes, which is enough to count as printed.
    EXPECT_EQ(QFileInfo(pdf).size(), 300);
}

// A browser has a process group of its own, out of reach of whatever ends this program: when the program
// is killed while a browser prints, the system stops the browser too.
TEST_F(FakeBrowserTest, BrowserDoesNotOutliveAKilledProgram) {
    // A temporary folder of this test's own, to see what the browser's temporary files leave there.
    const QString tmp = home.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    // TMPDIR points at a folder of this test, so what the browser leaves there can be counted.
    home.set_env("TMPDIR", tmp);
    const QString pidfile = home.file(QStringLiteral("browser.pid"));
    // The fake writes its pid, touches a file in $TMPDIR, kills its parent (the forked program)
    // with SIGKILL, and stays alive as sleep.
    const QString browser =
        fake(QStringLiteral("Orphan"),
             QStringLiteral("echo $$ > '%1'\ntouch \"$TMPDIR/socket\"\nkill -9 $PPID\nexec sleep 1000")
                 .arg(pidfile));
    // The print runs in a forked child so that its killing does not end the test process.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        _html_to_pdf_with(html, pdf, {{QStringLiteral("Orphan"), browser}}, quick);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // The child must have died by SIGKILL from the fake browser; if it exited normally, the
    // scenario did not happen.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    bool ok = false;
    const pid_t orphan = QString::fromLatin1(test::read_file(pidfile)).trimmed().toInt(&ok);
    ASSERT_TRUE(ok);
    // The orphaned browser must end on its own once the program is killed; the kill after this
    // only tidies up if it did not.
    EXPECT_TRUE(process_ends(orphan));
    ::kill(orphan, SIGKILL);
    // The killed program could not remove the browser's profile folder; it lies in the program's job
    // workspace, which the next start removes, not in the system's temporary folder for good.
    const QString profile = calls().value(0).value(3);
    ASSERT_TRUE(QFileInfo(profile).fileName().startsWith(QStringLiteral("quillbrook_pdf_")))
        << profile.toStdString();
    // The profile lies under workspace_root, so cleanup_orphaned_workspaces can find and remove it
    // after a crash.
    ASSERT_TRUE(profile.startsWith(workspace_root() + u'/')) << profile.toStdString();
    EXPECT_TRUE(QFileInfo(profile).isDir());
    cleanup_orphaned_workspaces();
    EXPECT_FALSE(QFileInfo::exists(profile));
    // The browser's small temporary folder goes with the next print.
    ASSERT_EQ(QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    const QString good = fake(QStringLiteral("Good"), WRITE_PDF);
    EXPECT_EQ(print_error({{QStringLiteral("Good"), good}}, quick), QString());
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(FakeBrowserTest, LeftoverThatCannotBeRemovedDoesNotStopTheOtherAttempts) {
    // The first browser leaves something at the PDF's path that cannot be removed (a folder with a file in
    // it); every later attempt still gets its turn, and the failure is the usual one.
    const QString stuck =
        fake(QStringLiteral("Stuck"), QStringLiteral("mkdir -p \"$out\" && touch \"$out/x\"\nexit 1"));
    const QString later =
        fake(QStringLiteral("Later"),
             QStringLiteral("if [ -d \"$out\" ]; then echo busy >&2; exit 5; fi\n") + WRITE_PDF);
    EXPECT_EQ(print_error({{QStringLiteral("Stuck"), stuck}, {QStringLiteral("Later"), later}}, quick),
              QStringLiteral("Browser PDF export failed.\n\nHTML was created successfully.\n\n"
                             "Stuck --headless=new: exit=1 \n"
                             "Stuck --headless: exit=1 \n"
                             "Later --headless=new: exit=5 busy\n"
                             "Later --headless: exit=5 busy"));
    // All four attempts still ran: two switches for each of two browsers.
    EXPECT_EQ(calls().size(), 4);
}

// A transcript of three days, one message each, that prints in three pieces when a piece holds a day.
class PiecesTest : public FakeBrowserTest {
protected:
    // A real one-page PDF, copied by the fakes as their output so the pieces can really be joined.
    QString sample = home.file(QStringLiteral("sample.pdf"));
    PdfAttemptLimits three_pieces = quick;
    QStringList statuses;

    void SetUp() override {
        FakeBrowserTest::SetUp();
        // Three days of one message each; with markup_bytes at 120, each day goes into a piece of
        // its own, giving three pieces.
        QByteArray doc =
            "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><div class=\"page\">"
            "<h1>Friends</h1>";
        for (const char* day : {"Monday", "Tuesday", "Wednesday"}) {
            doc += QByteArray("<div class=\"daybreak\"><span>") + day +
                   "</span></div><div class=\"msgrow \"><div class=\"bubble\">a message</div></div>";
        }
        doc += "<div class=\"footer\">Generated locally.</div></div></body></html>";
        test::write_file(html, doc);
        three_pieces.pieces.markup_bytes = 120; // one day each
        test::write_file(sample, test::one_page_pdf());
    }
    // Both fakes A and B share one behaviour. Status texts passed to the callback are collected in
    // statuses, and the result is copied out only on success.
    QString print(const QString& behaviour, PdfPrintResult* result = nullptr) {
        const QString a = fake(QStringLiteral("A"), behaviour);
        const QString b = fake(QStringLiteral("B"), behaviour);
        try {
            const PdfPrintResult printed =
                _html_to_pdf_with(html, pdf, {{QStringLiteral("A"), a}, {QStringLiteral("B"), b}},
                                  three_pieces, [&](const QString& text) { statuses << text; });
            if (result) {
                *result = printed;
            }
        } catch (const Error& error) {
            return error.message();
        }
        return QString();
    }
    // (browser, switch, weekdays of the printed document) of every call.
    QStringList call_summary() const {
        QStringList out;
        for (const QStringList& call : calls()) {
            out << call.value(0) + u' ' + call.value(1) + u' ' + call.value(4);
        }
        return out;
    }
    // What is left in the home (and in the job workspaces, which lie in it).
    QStringList leftovers() const {
        // Lists the home, then the job workspaces, then the output folder, so file names from out
        // come last in the list; AppData is left out of the comparison.
        QStringList names =
            QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("AppData"));
        names += QDir(workspace_root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names += QDir(home.file(QStringLiteral("out")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return names;
    }
};

// A rejects the new headless switch; both print with the old one, from a copy of a real one-page PDF.
const QString PRINT_PIECE = QStringLiteral(R"(
if [ "$headless" = "--headless=new" ]; then echo "unknown switch" >&2; exit 3; fi
cp '%1' "$out")");

TEST_F(PiecesTest, TheFirstWayThatPrintsPrintsEveryPieceAndTheyAreJoined) {
    PdfPrintResult result;
    EXPECT_EQ(print(PRINT_PIECE.arg(sample), &result), QString());
    // The first piece finds the way that works (A with --headless); the other pieces use that way
    // directly, without trying --headless=new again.
    EXPECT_EQ(
        call_summary(),
        (QStringList{QStringLiteral("A --headless=new Monday,"), QStringLiteral("A --headless Monday,"),
                     QStringLiteral("A --headless Tuesday,"), QStringLiteral("A --headless Wednesday,")}));
    EXPECT_EQ(
        statuses,
        (QStringList{QStringLiteral("Printing PDF... 1 of 3"), QStringLiteral("Printing PDF... 2 of 3"),
                     QStringLiteral("Printing PDF... 3 of 3"), QStringLiteral("Joining PDF pages...")}));
    // piece_pages holds the page count of each piece in order, and the joined PDF has their sum.
    EXPECT_EQ(result.pieces, 3);
    EXPECT_EQ(result.piece_pages, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(pdf_page_count(pdf), 3);
    // Only what was there before, and the PDF.
    EXPECT_EQ(leftovers(), (QStringList{QStringLiteral("bin"), QStringLiteral("calls.log"),
                                        QStringLiteral("my page.html"), QStringLiteral("out"),
                                        QStringLiteral("sample.pdf"), QStringLiteral("conversation.pdf")}));
}

TEST_F(PiecesTest, APieceThatNoAttemptPrintsIsNamedAndNothingStays) {
    // Only the Tuesday piece fails, with every browser and switch.
    const QString behaviour =
        QStringLiteral("if grep -q Tuesday \"$doc\"; then echo \"cannot print\" >&2; exit 4; fi") +
        PRINT_PIECE.arg(sample);
    // The failure names the piece and its first day. Its attempts start with the way that worked
    // for piece 1 (A --headless), then come the remaining ways in the usual order.
    EXPECT_EQ(print(behaviour),
              QStringLiteral("Browser PDF export failed.\n\nHTML was created successfully.\n\n"
                             "Section 2 of 3 of the transcript (from Tuesday) could not be printed:\n"
                             "A --headless: exit=4 cannot print\n"
                             "A --headless=new: exit=4 cannot print\n"
                             "B --headless=new: exit=4 cannot print\n"
                             "B --headless: exit=4 cannot print"));
    // The print stops at the failed piece, so piece 3 is never started.
    EXPECT_EQ(statuses.last(), QStringLiteral("Printing PDF... 2 of 3"));
    // No joined PDF and no piece files remain, neither in out nor in the workspaces.
    EXPECT_EQ(leftovers(),
              (QStringList{QStringLiteral("bin"), QStringLiteral("calls.log"), QStringLiteral("my page.html"),
                           QStringLiteral("out"), QStringLiteral("sample.pdf")}));
}

TEST_F(PiecesTest, TranscriptWithinTheLimitsPrintsInOneRunAsBefore) {
    // Default piece limits: this transcript fits, so it is printed in one run.
    three_pieces.pieces = {};
    PdfPrintResult result;
    EXPECT_EQ(print(PRINT_PIECE.arg(sample), &result), QString());
    EXPECT_EQ(call_summary(), (QStringList{QStringLiteral("A --headless=new Monday,Tuesday,Wednesday,"),
                                           QStringLiteral("A --headless Monday,Tuesday,Wednesday,")}));
    const QStringList args = args_of_first_call();
    // The browser gets the transcript's own file and writes straight to the output path.
    EXPECT_EQ(args.last(), QUrl::fromLocalFile(html).toString(QUrl::FullyEncoded)) << "the transcript itself";
    EXPECT_TRUE(args.contains(QStringLiteral("--print-to-pdf=") + pdf)) << "straight to the PDF";
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(result.pieces, 1);
    EXPECT_TRUE(result.piece_pages.empty());
    // Byte for byte the sample, so a single run's PDF is not rewritten by joining.
    EXPECT_EQ(test::read_file(pdf), test::read_file(sample)) << "the browser's PDF as it printed it";
}

TEST_F(FakeBrowserTest, NoBrowserFailsBeforeTouchingAnything) {
    // An older file at the output path must survive the failure.
    test::write_file(pdf, "an older PDF");
    EXPECT_EQ(print_error({}, quick),
              QStringLiteral("PDF export requires Chromium, Google Chrome or Microsoft Edge."));
    EXPECT_EQ(test::read_file(pdf), QByteArray("an older PDF"));
}

// The path does not exist, so the start itself fails; each switch is still tried and noted once.
TEST_F(FakeBrowserTest, BrowserThatCannotStartIsNoted) {
    const QString message =
        print_error({{QStringLiteral("Gone"), home.file(QStringLiteral("bin/not-there"))}}, quick);
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("Browser PDF export failed.\n\nHTML was created successfully.\n\n"
                                          "Gone --headless=new: ")))
        << message.toStdString();
    EXPECT_EQ(message.count(QStringLiteral("\nGone --headless: ")), 1);
}

TEST(FindBrowsers, WindowsLocationsInOrderEachExecutableOnce) {
    test::TempHome home;
    const QString pf = home.file(QStringLiteral("Program Files"));
    const QString pf86 = home.file(QStringLiteral("Program Files (x86)"));
    const QString local = home.file(QStringLiteral("AppData/Local"));
    const QString chrome = QStringLiteral("/Google/Chrome/Application/chrome.exe");
    const QString edge = QStringLiteral("/Microsoft/Edge/Application/msedge.exe");

    // Stands in for environment variables; a missing key yields std::nullopt.
    std::map<QString, QString> env;
    const auto lookup = [&](const char* name) -> std::optional<QString> {
        const auto found = env.find(QLatin1String(name));
        return found == env.end() ? std::nullopt : std::optional<QString>(found->second);
    };

    test::write_file(pf + chrome, "exe");
    env = {{QStringLiteral("PROGRAMFILES"), pf},
           {QStringLiteral("PROGRAMFILES(X86)"), pf86},
           {QStringLiteral("LOCALAPPDATA"), local}};
    EXPECT_EQ(_find_windows_browsers(lookup),
              (std::vector<BrowserCandidate>{{QStringLiteral("Google Chrome"), pf + chrome}}));

    test::write_file(local + edge, "exe");
    test::write_file(pf86 + edge, "exe");
    // Edge comes before Chrome, and for one browser the Program Files (x86) copy comes before the
    // LocalAppData one.
    EXPECT_EQ(_find_windows_browsers(lookup),
              (std::vector<BrowserCandidate>{{QStringLiteral("Microsoft Edge"), pf86 + edge},
                                             {QStringLiteral("Microsoft Edge"), local + edge},
                                             {QStringLiteral("Google Chrome"), pf + chrome}}));

    // Both program-files variables naming one folder: each browser there is tried once.
    env = {{QStringLiteral("PROGRAMFILES"), pf}, {QStringLiteral("PROGRAMFILES(X86)"), pf + u'/'}};
    test::write_file(pf + edge, "exe");
    EXPECT_EQ(_find_windows_browsers(lookup),
              (std::vector<BrowserCandidate>{{QStringLiteral("Microsoft Edge"), pf + edge},
                                             {QStringLiteral("Google Chrome"), pf + chrome}}));
    env.clear();
    // Without the variables no location is searched, and the list is empty.
    EXPECT_TRUE(_find_windows_browsers(lookup).empty());
}

TEST(FindBrowsers, UnixSearchPathAndOptEachExecutableOnce) {
    test::TempHome home;
    const QString bin1 = home.file(QStringLiteral("bin1"));
    const QString bin2 = home.file(QStringLiteral("bin2"));
    const QString opt = home.file(QStringLiteral("opt"));
    const auto make_exe = [](const QString& path) {
        test::write_file(path, "#!/bin/sh\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    make_exe(opt + QStringLiteral("/google/chrome/google-chrome"));
    make_exe(bin2 + QStringLiteral("/chromium"));
    ASSERT_TRUE(QDir().mkpath(bin1));
    // The google-chrome in bin1 is a link to the one under opt, so both lead to one executable.
    ASSERT_TRUE(QFile::link(opt + QStringLiteral("/google/chrome/google-chrome"),
                            bin1 + QStringLiteral("/google-chrome")));
    // Not executable, so it is skipped.
    test::write_file(bin1 + QStringLiteral("/microsoft-edge"), "not executable");
    QFile::setPermissions(bin1 + QStringLiteral("/microsoft-edge"), QFile::ReadOwner | QFile::WriteOwner);

    // The search path also has a relative folder and an empty entry; neither adds a browser.
    const auto found = _find_unix_browsers(bin1 + QStringLiteral(":relative/dir::") + bin2, opt);
    // Chromium is listed before Google Chrome, although bin1 comes first in the path. The linked
    // Chrome is listed once, by its path in bin1.
    EXPECT_EQ(found, (std::vector<BrowserCandidate>{
                         {QStringLiteral("Chromium"), bin2 + QStringLiteral("/chromium")},
                         {QStringLiteral("Google Chrome"), bin1 + QStringLiteral("/google-chrome")}}));
    EXPECT_TRUE(_find_unix_browsers(QString(), QString()).empty());
}

// One real print through the browser the setup script installs.
TEST(HtmlToPdf, RealBrowserPrintsPages) {
    test::TempHome home;
    // A private temporary folder, so that the profile folders of this print alone are checked.
    const QString tmp = home.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    home.set_env("TMPDIR", tmp);
    const auto browsers = find_browsers();
    ASSERT_FALSE(browsers.empty()) << "scripts/setup installs chromium";
    QString body;
    // 120 paragraphs with an accented letter and an emoji, so the print needs several pages and
    // non-ASCII text.
    for (int i = 0; i < 120; ++i) {
        body += QStringLiteral("<p>Message %1 \u00e9\U0001F600</p>").arg(i);
    }
    const QString html = home.file(QStringLiteral("trans cript.html"));
    test::write_file(
        html, (QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><style>@page{size:Letter;"
                              "margin:.55in}</style></head><body>") +
               body + QStringLiteral("</body></html>"))
                  .toUtf8());
    const QString pdf = home.file(QStringLiteral("conversation.pdf"));
    html_to_pdf(html, pdf);
    const QByteArray bytes = test::read_file(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_GT(bytes.size(), 1000);
    // 120 paragraphs do not fit on one Letter page.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page[^s]"));
    EXPECT_GE(QString::fromLatin1(bytes).count(page), 2);
    // The browser's profile folders and other temporary files must all be gone from the private
    // TMPDIR.
    const QStringList leftovers = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(leftovers.isEmpty()) << "browser profile left behind: " << leftovers.join(u' ').toStdString();
}

} // namespace
} // namespace qb
