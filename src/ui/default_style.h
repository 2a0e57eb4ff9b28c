#pragma once

#include <QString>

namespace qb {

// A plain light application stylesheet for the shell's shared object names (card, muted, secondary,
// backupNote, themeToggle, the tab row). The themed looks replace it.
QString default_stylesheet();

} // namespace qb
