#pragma once

#include "common/error.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// The one way outside programs are run: hidden, standard input from the null device, both outputs
// captured, and a time-out after which the child is killed.
namespace qb {

// Short texts for the user about the step in progress, called on the thread doing the work.
using StatusCallback = std::function<void(const QString&)>;

// What a finished program printed and how it ended. On POSIX only the low 8 bits of the exit code
// survive (-1 arrives as 255); a program ended by a signal reports 128 + the signal's number.
struct CapturedRun {
    int exit_code = 0;
    QString out;
    QString err;
};

// The program did not finish in time and was killed. The message names it and the limit.
class ToolTimeout : public Error {
public:
    ToolTimeout(const QString& program, std::chrono::milliseconds limit);
};

// How a child's output bytes become text; undecodable bytes are replaced either way.
enum class OutputEncoding { Utf8, SystemCodePage };

// Runs args[0] (a full path) with the other arguments. The working folder is the tools folder when it
// exists, else the caller's. Output is decoded as UTF-8 unless said otherwise; each stream keeps at most
// its first 4 MiB. `environment` replaces the inherited one when given.
// Throws ToolTimeout, OperationCancelled (the calling worker was asked to stop; the child is killed
// first) or Error when the program cannot be started. The exit code is not judged here.
CapturedRun _run_capture(const QStringList& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(12),
                         const std::optional<QProcessEnvironment>& environment = std::nullopt,
                         OutputEncoding encoding = OutputEncoding::Utf8);

// PowerShell with -NoProfile -ExecutionPolicy Bypass -Command and the command text, output decoded
// with the system's ANSI code page. Off Windows nothing runs: exit code 1, error text "Windows only".
CapturedRun _powershell_capture(const QString& command,
                                std::chrono::milliseconds timeout = std::chrono::seconds(12));

// Applies the Windows start-up settings that hide a child's window and give it no console
// (STARTF_USESHOWWINDOW with SW_HIDE, CREATE_NO_WINDOW); nothing on other systems.
void _startupinfo_hidden(QProcess& process);

// Doubles every single quote, for text placed between single quotes in a PowerShell command.
QString _powershell_quote(const QString& text);

} // namespace qb
