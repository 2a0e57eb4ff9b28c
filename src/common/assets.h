#pragma once

#include <QString>

namespace qb {

// The file for a shipped data file such as "assets/ios_rules.json": beside the program first, then in
// the installed share folder, then in the source tree the program was built from (so builds run in
// place). The result may name a missing file; every user checks that it exists.
QString resource_path(const QString& relative);

} // namespace qb
