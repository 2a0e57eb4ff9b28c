#pragma once

#include <QString>

namespace qb {

// A plain light application stylesheet for the shell's shared object names (card, muted, secondary,
// backupNote, themeToggle, the tab row, and the Export page's cards, lists and state labels). The themed
// looks replace it.
QString default_stylesheet();

} // namespace qb
