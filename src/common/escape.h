#pragma once

#include <QString>

namespace qb {

// Text from outside (file names, index values) made safe to print on a terminal, in a saved report or
// in a dialog: control characters (C0, DEL, C1), which could clear a screen, move the cursor or end a
// line, become "\x1b"-style escapes; line and paragraph separators and the marks that reorder
// bidirectional text become "\u202e"-style escapes. Everything else is kept as it is.
QString escape_control_characters(const QString& text);

} // namespace qb
