/*
 * Drains a child process's output and error channels into out and err, each capped at limit bytes,
 * with anything past the cap dropped.
 */
#include "common/process_output.h"

#include <QProcess>

namespace qb {
namespace {

void append(QByteArray& target, const QByteArray& more, qsizetype limit) {
    if (target.size() < limit) {
        target += more.left(limit - target.size());
    }
}

} // namespace

void ProcessOutput::drain(QProcess& process) {
    append(out, process.readAllStandardOutput(), limit);
    append(err, process.readAllStandardError(), limit);
}

} // namespace qb
