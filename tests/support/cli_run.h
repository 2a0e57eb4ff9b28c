#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qb::test {

// What a finished command printed and how it ended (-1 when it crashed or could not run).
struct CliRun {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs a program with input on its standard input and extra environment variables; a program that
// does not start or finish within four minutes fails the test.
CliRun run_program(const QString& program, const QStringList& args, const QByteArray& input = {},
                   const QMap<QString, QString>& env = {});

// Runs the quillbrook-cli of this build tree.
CliRun run_cli(const QStringList& args, const QByteArray& input = {}, const QMap<QString, QString>& env = {});

} // namespace qb::test
