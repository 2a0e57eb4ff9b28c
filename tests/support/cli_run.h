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

// The key files a signing tool made.
struct SigningKeys {
    QString private_key;
    QString public_key;
};

// Runs a signing tool's genkey (2048 bits, the passphrase on standard input) into the folder and checks
// that the private key came out encrypted and readable by its owner only.
SigningKeys generate_signing_keys(const QString& tool, const QString& folder, const QByteArray& passphrase);

} // namespace qb::test
