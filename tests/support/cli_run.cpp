#include "support/cli_run.h"

#include "support/shared_data.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace qb::test {

CliRun run_program(const QString& program, const QStringList& args, const QByteArray& input,
                   const QMap<QString, QString>& env) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(environment);
    process.start(program, args);
    CliRun run;
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " did not start: " << process.errorString().toStdString();
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(240000)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

CliRun run_cli(const QStringList& args, const QByteArray& input, const QMap<QString, QString>& env) {
    return run_program(binary_dir() + QStringLiteral("/src/cli/quillbrook-cli"), args, input, env);
}

} // namespace qb::test
