/*
 * Shows the hint of a disabled tab listed in locked_messages, both when the pointer hovers over it
 * (tool-tip events) and when it is pressed. The constructor stores the hint for the tab at index
 * 1. Both handlers ask locked_hint_at, and anything without a hint goes on to QTabBar unchanged.
 */
#include "ui/workflow_tab_bar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace qb {

WorkflowTabBar::WorkflowTabBar(QWidget* parent) : QTabBar(parent) {
    locked_messages.insert(
        1, QStringLiteral("Complete all three Pre-Check items before creating a new iPhone backup."));
}

std::optional<QString> WorkflowTabBar::locked_hint_at(const QPoint& pos) const {
    const int index = tabAt(pos);
    // tabAt gives -1 when no tab is under the point, and an enabled tab never gets a hint even if
    // it is listed.
    if (index < 0 || index >= count() || isTabEnabled(index)) {
        return std::nullopt;
    }
    const auto found = locked_messages.constFind(index);
    if (found == locked_messages.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool WorkflowTabBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const auto hint = locked_hint_at(help->pos())) {
            QToolTip::showText(help->globalPos(), *hint, this);
            return true;
        }
    }
    return QTabBar::event(event);
}

void WorkflowTabBar::mousePressEvent(QMouseEvent* event) {
    if (const auto hint = locked_hint_at(event->position().toPoint())) {
        QToolTip::showText(event->globalPosition().toPoint(), *hint, this);
        event->accept();
        return;
    }
    QTabBar::mousePressEvent(event);
}

} // namespace qb
