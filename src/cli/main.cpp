// quillbrook-cli: the engine without a window, for people who script exports.
#include "cli/command.h"
#include "common/error.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

namespace {

void print_usage(QTextStream& stream) {
    stream << "Usage:\n";
    // Prints one usage line for each command, in the order the registry yields them.
    for (const auto& [name, command] : qb::cli::registry()) {
        stream << "  quillbrook-cli " << command.usage << "\n";
    }
    stream.flush();
}

} // namespace

int main(int argc, char** argv) {
    qb::platform::read_local_zone_once();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillbrook"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    // mid(1) drops the program's own name, so the command name comes first.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        // With no arguments the usage is an error: it goes to stderr with a failure code. Asked
        // for with --help or -h, it goes to stdout and the program succeeds.
        print_usage(args.isEmpty() ? err : out);
        return args.isEmpty() ? qb::cli::EXIT_FAILED : qb::cli::EXIT_OK;
    }
    // The command name is taken off here, so the command's Args see only its own options.
    const QString name = args.takeFirst();
    const auto& commands = qb::cli::registry();
    const auto found = commands.find(name);
    if (found == commands.end()) {
        err << "Unknown command: " << name << ".\n";
        print_usage(err);
        return qb::cli::EXIT_FAILED;
    }

    qb::cli::Args parsed(args);
    // --quiet is read here in the same way for every command and is passed along in Io.
    qb::cli::Io io{out, err, parsed.flag(QStringLiteral("--quiet"))};
    try {
        const int code = found->second.run(parsed, io);
        // Buffered output reaches stdout before the command's exit code is returned.
        out.flush();
        return code;
    } catch (const qb::cli::UsageError& usage) {
        // Whatever the command printed is flushed before the error text, so the two streams come
        // out in order on a shared terminal.
        out.flush();
        // A usage error repeats only this command's usage line, not the whole list.
        err << usage.message << "\nUsage: quillbrook-cli " << found->second.usage << Qt::endl;
        return qb::cli::EXIT_FAILED;
    } catch (const std::exception& error) {
        out.flush();
        // Engine messages may quote names from a backup: cleaned before they reach the terminal.
        err << qb::cli::printable_lines(qb::error_message(error)) << Qt::endl;
        return qb::cli::EXIT_FAILED;
    }
}
