#include "exporter/pdf_printer.h"

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/process_output.h"
#include "common/text.h"
#include "exporter/load_conversations.h"
#include "exporter/pdf_join.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace qb {

namespace {

// A PDF this small is an empty or broken file, never a printed transcript.
constexpr qint64 MIN_PDF_BYTES = 100;
// Browser output beyond this is noise; the error keeps the start of it.
constexpr qsizetype MAX_OUTPUT_BYTES = 64 * 1024;
constexpr qsizetype MAX_OUTPUT_CHARS = 4000;

QString no_browser_message() {
    if (platform::is_windows()) {
        return QStringLiteral("PDF export requires Microsoft Edge or Google Chrome.");
    }
    return QStringLiteral("PDF export requires Chromium, Google Chrome or Microsoft Edge.");
}

void add_unique(std::vector<BrowserCandidate>& found, QStringList& seen, const QString& name,
                const QString& path, const QString& key) {
    if (seen.contains(key)) {
        return;
    }
    seen.append(key);
    found.emplace_back(name, path);
}

bool pdf_ready(const QString& pdf_path) {
    const QFileInfo info(pdf_path);
    return info.isFile() && info.size() > MIN_PDF_BYTES;
}

void remove_pdf(const QString& pdf_path) {
    if (QFileInfo(pdf_path).exists() || QFileInfo(pdf_path).isSymLink()) {
        QFile file(pdf_path);
        if (!file.remove()) {
            throw Error(QStringLiteral("Could not replace %1: %2")
                            .arg(QDir::toNativeSeparators(pdf_path), file.errorString()));
        }
    }
}

QStringList browser_arguments(const QString& headless_switch, const QString& profile, const QString& pdf_path,
                              const QString& html_path) {
    QStringList args = {headless_switch,
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-extensions"),
                        QStringLiteral("--allow-file-access-from-files"),
                        QStringLiteral("--user-data-dir=") + QDir::toNativeSeparators(profile),
                        QStringLiteral("--no-pdf-header-footer"),
                        QStringLiteral("--print-to-pdf=") + QDir::toNativeSeparators(pdf_path)};
#ifndef Q_OS_WIN
    // The transcript is local; nothing about printing it needs the network, so the browser's own
    // background services (updates, sync, telemetry) stay off.
    args << QStringLiteral("--disable-background-networking") << QStringLiteral("--disable-component-update")
         << QStringLiteral("--disable-sync") << QStringLiteral("--disable-default-apps")
         << QStringLiteral("--disable-domain-reliability") << QStringLiteral("--disable-breakpad")
         << QStringLiteral("--no-default-browser-check");
    // Chromium refuses to run as root with its sandbox; a root session is the only case we lift it.
    if (::geteuid() == 0) {
        args << QStringLiteral("--no-sandbox");
    }
#endif
    args << QUrl::fromLocalFile(html_path).toString(QUrl::FullyEncoded);
    return args;
}

// Output of a running browser, kept within bounds however much it writes.
struct CapturedOutput : ProcessOutput {
    CapturedOutput() : ProcessOutput(MAX_OUTPUT_BYTES) {}
    QString text() const {
        QString chosen = QString::fromLocal8Bit(err).trimmed();
        if (chosen.isEmpty()) {
            chosen = QString::fromLocal8Bit(out).trimmed();
        }
        if (chosen.size() > MAX_OUTPUT_CHARS) {
            chosen = chosen.left(MAX_OUTPUT_CHARS) + QStringLiteral("...");
        }
        return chosen;
    }
};

// Stops the browser and everything it started (renderers, helpers), which share its process group.
void stop_browser(QProcess& process) {
#ifndef Q_OS_WIN
    const qint64 pid = process.processId();
    if (pid > 0) {
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }
#endif
    process.kill();
    process.waitForFinished(5000);
}

struct RunResult {
    bool finished = false; // false: could not start or was stopped; error says why
    QString error;
    int exit_code = 0;
    QString output;
};

// temp_dir receives the browser's own temporary files, so that a browser stopped halfway leaves none
// behind in the system's temporary folder once temp_dir is removed.
RunResult run_browser(const QString& executable, const QStringList& args, const QString& temp_dir,
                      std::chrono::milliseconds timeout) {
    RunResult result;
    QProcess process;
    process.setProgram(executable);
    process.setArguments(args);
#ifndef Q_OS_WIN
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp_dir);
    process.setProcessEnvironment(environment);
#else
    Q_UNUSED(temp_dir);
#endif
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
    // Its own process group, so that a time-out can stop the browser's helper processes too; and tied
    // to this program, so that a browser does not go on printing for minutes into a folder nobody will
    // read after this program was killed or crashed.
    platform::tie_child_to_program(process, platform::ChildGroup::Own);
    process.start();
    if (!process.waitForStarted(30000)) {
        result.error = process.errorString();
        stop_browser(process);
        return result;
    }
    CapturedOutput output;
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(100)) {
        output.drain(process);
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        try {
            check_cancelled();
        } catch (...) {
            stop_browser(process);
            throw;
        }
        if (timer.elapsed() >= timeout.count()) {
            stop_browser(process);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
            result.error = QStringLiteral("the browser did not finish within %1 seconds").arg(seconds);
            return result;
        }
    }
    output.drain(process);
    result.finished = true;
    result.exit_code = process.exitCode();
    result.output = output.text();
    return result;
}

// One way of printing: a browser with one of its headless switches, and where its profiles go.
struct Attempt {
    QString browser;
    QString executable;
    QString headless;
    QString profiles;
};

// What is at a path, to tell a file the browser wrote from one left there before.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    return {true, info.size(), info.lastModified()};
}

// The browsers' temporary folders are "qbpdf-<process id>-<random>" in the system's temporary folder.
const QString BROWSER_TEMP_PREFIX = QStringLiteral("qbpdf-");

// Those of a print whose program was killed go at the next print (another running print keeps its own).
void remove_abandoned_browser_temp_folders() {
    static const QRegularExpression shape(QStringLiteral("^qbpdf-([0-9]+)-"));
    const QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList({BROWSER_TEMP_PREFIX + u'*'}, QDir::Dirs | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = shape.match(name);
        if (match.hasMatch() && !platform::process_running(match.captured(1).toLongLong())) {
            remove_tree(temp.filePath(name));
        }
    }
}

// One browser run with a fresh profile, printing html to pdf. Returns empty text when the PDF was
// printed, else the line that notes the failed attempt.
QString run_attempt(const Attempt& attempt, const QString& html, const QString& pdf,
                    const PdfAttemptLimits& limits) {
    // A PDF left by an earlier attempt (a run stopped halfway) must not pass for this one's. When it
    // cannot be removed (a browser that still holds it, say), this run overwrites it, and only a file
    // that changed counts.
    QFile::remove(pdf);
    const FileStamp leftover = stamp_of(pdf);
    const QString name = attempt.browser + u' ' + attempt.headless;
    // The profile (a few megabytes) lies inside the print's job workspace: when this program is killed
    // meanwhile, the next start (or the next command) removes it with the workspace. The browser's own
    // temporary files go to a short folder of their own: its single-instance socket must have a short
    // path, which a folder deep in the workspace would not give.
    QTemporaryDir profile(attempt.profiles + QStringLiteral("/quillbrook_pdf_XXXXXX"));
    QTemporaryDir temp(QDir::tempPath() + u'/' + BROWSER_TEMP_PREFIX +
                       QString::number(platform::current_pid()) + QStringLiteral("-XXXXXX"));
    if (!profile.isValid() || !temp.isValid()) {
        return QStringLiteral("%1: could not create a temporary browser profile (%2)")
            .arg(name, profile.isValid() ? temp.errorString() : profile.errorString());
    }
    const RunResult run =
        run_browser(attempt.executable, browser_arguments(attempt.headless, profile.path(), pdf, html),
                    temp.path(), limits.run_timeout);
    if (!run.finished) {
        return name + QStringLiteral(": ") + run.error;
    }
    for (int poll = 0; poll < limits.polls; ++poll) {
        if (pdf_ready(pdf) && (!leftover.exists || stamp_of(pdf) != leftover)) {
            return {};
        }
        QThread::msleep(static_cast<unsigned long>(limits.poll_interval.count()));
    }
    return name + QStringLiteral(": exit=") + QString::number(run.exit_code) + u' ' + run.output;
}

// Tries the attempts, the preferred one first and then the others in their order, until one prints.
// A printed piece must also be a PDF that qpdf reads without finding damage, since it is joined later.
// Returns the index of the attempt that printed, or nothing, with the failed attempts noted.
std::optional<size_t> print_with_first_that_works(const std::vector<Attempt>& attempts, size_t preferred,
                                                  const QString& html, const QString& pdf,
                                                  const PdfAttemptLimits& limits, QStringList& failures,
                                                  bool check_pages) {
    std::vector<size_t> order{preferred};
    for (size_t i = 0; i < attempts.size(); ++i) {
        if (i != preferred) {
            order.push_back(i);
        }
    }
    for (const size_t i : order) {
        QString failure = run_attempt(attempts[i], html, pdf, limits);
        if (failure.isEmpty() && check_pages) {
            try {
                pdf_page_count(pdf);
            } catch (const Error& error) {
                failure = attempts[i].browser + u' ' + attempts[i].headless + QStringLiteral(": ") +
                          error.message();
            }
        }
        if (failure.isEmpty()) {
            return i;
        }
        failures << failure;
    }
    return std::nullopt;
}

QString print_failure(const QStringList& failures, const QString& piece = {}) {
    return QStringLiteral("Browser PDF export failed.\n\nHTML was created successfully.\n\n") +
           (piece.isEmpty() ? QString() : piece + u'\n') + failures.join(u'\n');
}

// The hidden working folder of a print in pieces, beside the PDF, and the piece documents beside the
// transcript (where its relative links to attachments resolve): gone on every way out.
struct PieceFiles {
    QString folder;
    QStringList documents;
    ~PieceFiles() {
        for (const QString& document : documents) {
            QFile::remove(document);
        }
        if (!folder.isEmpty()) {
            remove_tree(folder);
        }
    }
};

PdfPrintResult print_in_pieces(const std::vector<Attempt>& attempts, const QString& html, const QString& pdf,
                               const TranscriptLayout& layout, const std::vector<TranscriptPiece>& pieces,
                               const PdfAttemptLimits& limits, const PrintStatus& status) {
    PieceFiles files;
    {
        QTemporaryDir folder(QFileInfo(pdf).absolutePath() +
                             QStringLiteral("/.quillbrook_pdf_pieces_XXXXXX"));
        if (!folder.isValid()) {
            throw Error(QStringLiteral("Could not create a working folder beside %1: %2")
                            .arg(QDir::toNativeSeparators(pdf), folder.errorString()));
        }
        folder.setAutoRemove(false);
        files.folder = folder.path();
    }
    const QString document_stem =
        QFileInfo(html).absolutePath() + u'/' + QFileInfo(files.folder).fileName() + QStringLiteral("_");
    const QString count = count_text(static_cast<qint64>(pieces.size()));
    QStringList printed;
    size_t preferred = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        check_cancelled();
        const QString number = count_text(static_cast<qint64>(i) + 1);
        if (status) {
            status(QStringLiteral("Printing PDF... %1 of %2").arg(number, count));
        }
        const QString document = document_stem + QString::number(i + 1) + QStringLiteral(".html");
        files.documents << document;
        write_transcript_piece(html, layout, pieces, i, document);
        const QString piece_pdf = files.folder + QStringLiteral("/piece-%1.pdf").arg(i + 1);
        QStringList failures;
        const std::optional<size_t> used =
            print_with_first_that_works(attempts, preferred, document, piece_pdf, limits, failures, true);
        QFile::remove(document);
        files.documents.removeLast();
        if (!used) {
            QString piece = QStringLiteral("Section %1 of %2 of the transcript").arg(number, count);
            if (!pieces[i].first_day.isEmpty()) {
                piece += QStringLiteral(" (from %1)").arg(pieces[i].first_day);
            }
            throw Error(print_failure(failures, piece + QStringLiteral(" could not be printed:")));
        }
        // The first way that printed a piece prints the rest.
        preferred = *used;
        printed << piece_pdf;
    }
    check_cancelled();
    if (status) {
        status(QStringLiteral("Joining PDF pages..."));
    }
    // The title the browser gives a document without one: its file name.
    const QString joined = files.folder + QStringLiteral("/joined.pdf");
    PdfPrintResult result;
    result.pieces = static_cast<int>(pieces.size());
    result.piece_pages = join_pdfs(printed, joined, QFileInfo(html).fileName(), [] { check_cancelled(); });
    if (!QFile::rename(joined, pdf)) {
        throw Error(QStringLiteral("Could not write %1.").arg(QDir::toNativeSeparators(pdf)));
    }
    return result;
}

} // namespace

std::vector<BrowserCandidate>
_find_windows_browsers(const std::function<std::optional<QString>(const char*)>& env) {
    struct Location {
        const char* name;
        const char* variable;
        const char* relative;
    };
    static const Location locations[] = {
        {"Microsoft Edge", "PROGRAMFILES(X86)", "Microsoft/Edge/Application/msedge.exe"},
        {"Microsoft Edge", "PROGRAMFILES", "Microsoft/Edge/Application/msedge.exe"},
        {"Microsoft Edge", "LOCALAPPDATA", "Microsoft/Edge/Application/msedge.exe"},
        {"Google Chrome", "PROGRAMFILES", "Google/Chrome/Application/chrome.exe"},
        {"Google Chrome", "PROGRAMFILES(X86)", "Google/Chrome/Application/chrome.exe"},
    };
    std::vector<BrowserCandidate> found;
    QStringList seen;
    for (const Location& location : locations) {
        const std::optional<QString> folder = env(location.variable);
        if (!folder || folder->isEmpty()) {
            continue;
        }
        const QString path =
            QDir::cleanPath(QDir::fromNativeSeparators(*folder) + u'/' + QLatin1String(location.relative));
        if (QFileInfo(path).isFile()) {
            add_unique(found, seen, QLatin1String(location.name), path, path.toLower());
        }
    }
    return found;
}

std::vector<BrowserCandidate> _find_unix_browsers(const QString& search_path, const QString& opt_root) {
    struct Program {
        const char* name;
        const char* executable;
    };
    static const Program on_path[] = {
        {"Chromium", "chromium"},
        {"Chromium", "chromium-browser"},
        {"Google Chrome", "google-chrome"},
        {"Google Chrome", "google-chrome-stable"},
        {"Microsoft Edge", "microsoft-edge"},
        {"Microsoft Edge", "microsoft-edge-stable"},
    };
    static const Program under_opt[] = {
        {"Google Chrome", "google/chrome/google-chrome"},
        {"Microsoft Edge", "microsoft/msedge/microsoft-edge"},
    };
    std::vector<BrowserCandidate> found;
    QStringList seen;
    const auto consider = [&](const char* name, const QString& path) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable()) {
            // Links such as /usr/bin/google-chrome -> /opt/... name the same browser: try it once.
            add_unique(found, seen, QLatin1String(name), QDir::cleanPath(info.absoluteFilePath()),
                       info.canonicalFilePath());
        }
    };
    const QStringList folders = search_path.split(u':', Qt::SkipEmptyParts);
    for (const Program& program : on_path) {
        for (const QString& folder : folders) {
            if (QDir::isAbsolutePath(folder)) {
                consider(program.name, folder + u'/' + QLatin1String(program.executable));
            }
        }
    }
    if (!opt_root.isEmpty()) {
        for (const Program& program : under_opt) {
            consider(program.name, opt_root + u'/' + QLatin1String(program.executable));
        }
    }
    return found;
}

std::vector<BrowserCandidate> find_browsers() {
    if (platform::is_windows()) {
        return _find_windows_browsers([](const char* name) { return platform::env_dir(name); });
    }
    return _find_unix_browsers(qEnvironmentVariable("PATH"), QStringLiteral("/opt"));
}

void html_to_pdf(const QString& html_path, const QString& pdf_path, const PrintStatus& status) {
    _html_to_pdf_with(html_path, pdf_path, find_browsers(), {}, status);
}

PdfPrintResult _html_to_pdf_with(const QString& html_path, const QString& pdf_path,
                                 const std::vector<BrowserCandidate>& browsers,
                                 const PdfAttemptLimits& limits, const PrintStatus& status) {
    if (browsers.empty()) {
        throw Error(no_browser_message());
    }
    const QString html = QFileInfo(html_path).absoluteFilePath();
    const QString pdf = QFileInfo(pdf_path).absoluteFilePath();
    remove_pdf(pdf);

    remove_abandoned_browser_temp_folders();
    const JobWorkspace workspace(QStringLiteral("pdf-print"));
    std::vector<Attempt> attempts;
    for (const auto& [browser, executable] : browsers) {
        for (const QString& headless : {QStringLiteral("--headless=new"), QStringLiteral("--headless")}) {
            attempts.push_back({browser, executable, headless, workspace.path()});
        }
    }

    const TranscriptLayout layout = scan_transcript(html);
    const std::vector<TranscriptPiece> pieces = plan_transcript_pieces(layout, limits.pieces);
    if (pieces.size() == 1) {
        QStringList failures;
        if (!print_with_first_that_works(attempts, 0, html, pdf, limits, failures, false)) {
            // Nothing half-printed stays behind under the final name.
            QFile::remove(pdf);
            throw Error(print_failure(failures));
        }
        return {1, {}};
    }
    return print_in_pieces(attempts, html, pdf, layout, pieces, limits, status);
}

} // namespace qb
