/*
 * Implements the shared command machinery: signal-driven cancellation, status output, argument
 * parsing, password reading, terminal escaping and the command registry. Args is used up as it is
 * read: flag, value and values remove what they match, positional takes the first remaining word
 * that is not an option, and finish rejects leftovers. Commands therefore read options before
 * positionals and call finish last. Register objects fill a registry held in a function-local
 * static, so the registry exists whichever source file registers first.
 */
#include "cli/command.h"

#include "backup/discovery.h"
#include "common/cancel.h"
#include "common/escape.h"
#include "platform/platform.h"
#include "workspace/workspace.h"

#include <QDir>
#include <csignal>
#include <iostream>
#include <string>

namespace qb::cli {
namespace {

// The first signal only requests cancellation, so the command can stop at its next cancellation
// point and clean up; a second signal restores the default action and raises the signal again,
// which ends the program.
extern "C" void cancel_from_signal(int signal) {
    if (program_cancel_requested()) {
        // Asked twice: the user wants out now. Whatever is left is removed by the next run.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    request_program_cancel();
}

} // namespace

void cancel_on_signals() {
#ifdef Q_OS_WIN
    for (const int signal : {SIGINT, SIGTERM, SIGBREAK}) {
        std::signal(signal, cancel_from_signal);
    }
#else
    struct sigaction action {};
    action.sa_handler = cancel_from_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the handler resume instead of failing, so a
    // signal takes effect only through the cancel request.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

// Qt::endl also flushes, so each status line appears at once.
void Io::status(const QString& text) const {
    if (!quiet) {
        err << text << Qt::endl;
    }
}

// Every occurrence is removed, so a repeated flag counts once and leaves nothing for finish to
// reject.
bool Args::flag(const QString& name) {
    const qsizetype index = args_.indexOf(name);
    if (index < 0) {
        return false;
    }
    args_.removeAll(name);
    return true;
}

// Reading through values uses up every occurrence of the option, and the last value wins.
std::optional<QString> Args::value(const QString& name) {
    const QStringList all = values(name);
    if (all.isEmpty()) {
        return std::nullopt;
    }
    return all.last();
}

// Each match removes the option and its value together, so the index only advances past
// non-matches. An option at the end of the list, or one followed by a word starting with two
// dashes, is a UsageError, so a value can never itself begin with --.
QStringList Args::values(const QString& name) {
    QStringList found;
    for (qsizetype i = 0; i < args_.size();) {
        if (args_.at(i) == name) {
            if (i + 1 >= args_.size() || args_.at(i + 1).startsWith(QLatin1String("--"))) {
                throw UsageError{QStringLiteral("The option %1 needs a value.").arg(name)};
            }
            found.append(args_.at(i + 1));
            args_.remove(i, 2);
        } else {
            ++i;
        }
    }
    return found;
}

QString Args::positional(const QString& what) {
    for (qsizetype i = 0; i < args_.size(); ++i) {
        if (!args_.at(i).startsWith(QLatin1String("--"))) {
            return args_.takeAt(i);
        }
    }
    throw UsageError{QStringLiteral("Missing %1.").arg(what)};
}

void Args::finish() const {
    if (!args_.isEmpty()) {
        throw UsageError{QStringLiteral("Unknown argument: %1.").arg(args_.first())};
    }
}

JobWorkspace new_command_workspace(const QString& purpose) {
    // Cleanup runs first, before this command's own workspace is created.
    cleanup_orphaned_workspaces();
    return JobWorkspace(purpose);
}

std::optional<QString> read_password(bool from_stdin, const QString& prompt) {
    if (!from_stdin) {
        return platform::read_secret_from_terminal(escape_control_characters(prompt));
    }
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    // A trailing carriage return from CRLF input is dropped. End of input gives no password, while
    // an empty line gives an empty one.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return QString::fromStdString(line);
}

QString printable_lines(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        line = escape_control_characters(line);
    }
    return lines.join(u'\n');
}

std::map<QString, Command>& registry() {
    static std::map<QString, Command> commands;
    return commands;
}

Register::Register(Command command) {
    // emplace keeps an existing entry, so a second command with the same name does not replace the
    // first.
    registry().emplace(command.name, std::move(command));
}

} // namespace qb::cli
