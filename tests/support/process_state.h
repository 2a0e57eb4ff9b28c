#pragma once

#include <QFile>
#include <QThread>
#include <chrono>
#include <csignal>
#include <sys/types.h>

namespace qb::test {

// Whether the process ends within the time given (a zombie, whose parent has not collected it yet,
// counts as ended).
inline bool process_ends(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(1)) {
    for (std::chrono::milliseconds waited{0};; waited += std::chrono::milliseconds(20)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (::kill(pid, 0) != 0 || (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))) {
            return true;
        }
        if (waited >= within) {
            return false;
        }
        QThread::msleep(20);
    }
}

} // namespace qb::test
