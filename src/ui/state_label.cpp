/*
 * Maps a state word to one of the stylesheet's object names and puts it on a label, polishing the
 * widget again so that name's rules apply at once.
 */
#include "ui/state_label.h"

#include <QLabel>
#include <QStyle>

namespace qb {

void set_object_name_restyled(QWidget* widget, const QString& name) {
    // An unchanged name returns early, which skips a needless unpolish and polish cycle on every
    // refresh.
    if (widget->objectName() == name) {
        return;
    }
    widget->setObjectName(name);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString state_object_name(const QString& state) {
    if (state == QLatin1String("good")) {
        return QStringLiteral("stateGood");
    }
    if (state == QLatin1String("warn")) {
        return QStringLiteral("stateWarn");
    }
    if (state == QLatin1String("advisory")) {
        return QStringLiteral("stateAdvisory");
    }
    if (state == QLatin1String("bad")) {
        return QStringLiteral("stateBad");
    }
    return QStringLiteral("muted");
}

void set_state_label(QLabel* label, const QString& text, const QString& state) {
    label->setText(text);
    set_object_name_restyled(label, state_object_name(state));
}

} // namespace qb
