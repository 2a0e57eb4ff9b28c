#pragma once

#include <QString>

namespace qb::test {

// Folder of real-world sample files that sits beside the project checkout (../shared/realdata).
// Empty when it is not there.
QString realdata_dir();
// A sample file's path, or skips the current test when the samples are not available.
#define QB_REALDATA_OR_SKIP(var, relative)                                                                   \
    const QString var = ::qb::test::realdata_file(relative);                                                 \
    if (var.isEmpty()) {                                                                                     \
        GTEST_SKIP() << "real-world sample not available: " << (relative);                                   \
    }
QString realdata_file(const QString& relative);

// The project's source folder (for assets) and build folder.
QString source_dir();
QString binary_dir();

} // namespace qb::test
