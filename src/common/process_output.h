#pragma once

#include <QByteArray>

class QProcess;

namespace qb {

// What a child program has written to its two channels, kept within a limit however much it writes:
// the start of each channel is kept, the rest dropped.
struct ProcessOutput {
    explicit ProcessOutput(qsizetype limit) : limit(limit) {}

    // Takes what the process has written so far.
    void drain(QProcess& process);

    qsizetype limit;
    QByteArray out;
    QByteArray err;
};

} // namespace qb
