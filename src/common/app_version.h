#pragma once

#include <QString>

namespace qb {

// The running program's version, as the build gives it (the project's version): the window title, the
// update and rules checks and the package all say the same.
QString app_version();

} // namespace qb
