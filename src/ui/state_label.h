#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace qb {

// Gives a widget another object name and restyles it at once: the stylesheet chooses looks by object
// name, and Qt only re-reads them when the widget is polished again.
void set_object_name_restyled(QWidget* widget, const QString& name);

// The object name for a state: "good" -> stateGood, "warn" -> stateWarn, "advisory" -> stateAdvisory,
// "bad" -> stateBad, anything else -> muted.
QString state_object_name(const QString& state);

// Puts the text on the label and styles it by state.
void set_state_label(QLabel* label, const QString& text, const QString& state);

} // namespace qb
