#pragma once

#include "common/escape.h"
#include "workspace/workspace.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace qb {
struct BackupInfo;
}

namespace qb::cli {

// Exit codes of every command.
constexpr int EXIT_OK = 0;
constexpr int EXIT_ATTENTION = 1; // a verification that found problems
constexpr int EXIT_FAILED = 2;    // bad usage or a failed operation

// Thrown for bad usage; the message is one sentence printed on standard error.
struct UsageError {
    QString message;
};

// Standard streams for one command run.
struct Io {
    QTextStream& out;
    QTextStream& err;
    bool quiet = false; // status texts suppressed
    // Status text for long work: to standard error unless quiet.
    void status(const QString& text) const;
};

// Arguments after the command name, consumed by the command as it parses them.
class Args {
public:
    explicit Args(QStringList args) : args_(std::move(args)) {}
    // "--name" present (removed when found).
    bool flag(const QString& name);
    // "--name VALUE" (the last one wins); a missing value is a UsageError.
    std::optional<QString> value(const QString& name);
    // Every "--name VALUE", in order.
    QStringList values(const QString& name);
    // The next positional argument, or a UsageError naming what was expected.
    QString positional(const QString& what);
    // Fails with a UsageError when anything is left unconsumed.
    void finish() const;

private:
    QStringList args_;
};

// Reads a backup password: one line from standard input with --password-stdin, otherwise a prompt on
// the terminal (the console on Windows) without echo; absent when there is no terminal to ask.
std::optional<QString> read_password(bool from_stdin, const QString& prompt);

// Text from a backup, a database or a package shown on a terminal goes through escape_control_characters,
// so that no control character can move the cursor, change colours or retitle the window. printable_lines
// does the same for a text of several lines and keeps its line feeds.
QString printable_lines(const QString& text);

// From here on a Ctrl-C, a hang-up (the terminal was closed), a termination request and a quit request
// cancel the work in progress (request_program_cancel): the command stops at its next cancellation
// point, removes what it made and ends with its own sentence. A second such signal ends the program at
// once; what it leaves behind is removed by the next run.
void cancel_on_signals();

// A new job workspace for a command, made after the workspaces that killed runs left behind are removed
// (they may hold decrypted copies of a backup's databases), as the desktop application does at start. The
// folder goes with the holder, however the command ends.
JobWorkspace new_command_workspace(const QString& purpose);

struct Command {
    QString name;
    QString usage; // one line, without the program name
    std::function<int(Args&, Io&)> run;
};

// Commands register themselves from their own source file (see cmd_*.cpp).
std::map<QString, Command>& registry();
struct Register {
    explicit Register(Command command);
};

} // namespace qb::cli
