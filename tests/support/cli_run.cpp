#include "support/cli_run.h"

#include "support/shared_data.h"

#include <QFile>
#include <QFileInfo>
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

SigningKeys generate_signing_keys(const QString& tool, const QString& folder, const QByteArray& passphrase) {
    EXPECT_TRUE(QFileInfo(tool).isExecutable()) << tool.toStdString();
    SigningKeys keys{folder + QStringLiteral("/private.pem"), folder + QStringLiteral("/public.pem")};
    const CliRun r =
        run_program(tool,
                    {QStringLiteral("genkey"), keys.private_key, keys.public_key, QStringLiteral("--bits"),
                     QStringLiteral("2048"), QStringLiteral("--passphrase-stdin")},
                    passphrase);
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    QFile file(keys.private_key);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly) &&
                file.readAll().startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    EXPECT_EQ(QFile::permissions(keys.private_key) & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    return keys;
}

} // namespace qb::test
