/*
 * Builds the labels and buttons every page repeats: labels always show their text as plain text
 * and get an object name only when one is given, and secondary buttons get the "secondary" object
 * name that the style sheet matches.
 */
#include "ui/widgets.h"

#include <QLabel>
#include <QPushButton>

namespace qb::widgets {

QLabel* label(const QString& text, const QString& object_name, QWidget* parent, bool wrap) {
    auto* widget = new QLabel(parent);
    widget->setTextFormat(Qt::PlainText);
    widget->setText(text);
    if (!object_name.isEmpty()) {
        widget->setObjectName(object_name);
    }
    widget->setWordWrap(wrap);
    return widget;
}

QLabel* plain_label(const QString& text, const QString& object_name, QWidget* parent) {
    return label(text, object_name, parent, true);
}

QPushButton* button(const QString& text, QWidget* parent, bool secondary) {
    auto* widget = new QPushButton(text, parent);
    if (secondary) {
        widget->setObjectName(QStringLiteral("secondary"));
    }
    return widget;
}

} // namespace qb::widgets
