#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Builders for the widgets every page makes many of; the style sheet keys their look on object names
// such as "muted" and "secondary".
namespace qb::widgets {

QLabel* label(const QString& text, const QString& object_name, QWidget* parent, bool wrap = false);
// A wrapped label that shows its text as written: names and paths from a backup are never read as markup.
QLabel* plain_label(const QString& text, const QString& object_name, QWidget* parent);
QPushButton* button(const QString& text, QWidget* parent, bool secondary = true);

} // namespace qb::widgets
