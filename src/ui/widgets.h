#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Builders for the widgets every page makes many of; the style sheet keys their look on object names
// such as "muted" and "secondary".
namespace qb::widgets {

// Labels show their text as written: names from a phone or a backup and the texts of tools are never read
// as markup (a phone named "<img src=...>" would otherwise load a picture).
QLabel* label(const QString& text, const QString& object_name, QWidget* parent, bool wrap = false);
// The same, wrapped.
QLabel* plain_label(const QString& text, const QString& object_name, QWidget* parent);
QPushButton* button(const QString& text, QWidget* parent, bool secondary = true);

} // namespace qb::widgets
