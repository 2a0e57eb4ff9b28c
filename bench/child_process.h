#pragma once

// Running one program from a benchmark and measuring it: wall-clock time, processor time and peak memory
// of the child alone.

#include <QByteArray>
#include <sys/resource.h>
#include <vector>

namespace qb::bench {

struct ChildRun {
    double seconds = 0;     // wall-clock
    double cpu_seconds = 0; // user and system
    long peak_kb = 0;       // peak resident memory
    int status = -1;        // exit code; -1 when killed by a signal
};

struct ChildIo {
    QByteArray input;       // written to its standard input (none: inherited)
    QByteArray stdout_path; // its standard output (empty: discarded)
    QByteArray stderr_path; // its standard error (empty: inherited)
    QByteArray cwd;         // its working folder (empty: this process's)
};

// User and system time of a usage record.
double cpu_seconds(const rusage& usage);

// Runs argv[0] (searched on PATH) with argv and waits for it.
ChildRun run_child(const std::vector<QByteArray>& argv, const ChildIo& io = {});

} // namespace qb::bench
