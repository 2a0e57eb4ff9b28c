/*
 * Supplies the application's default Qt style sheet as one string. Its rules pick widgets by class
 * and by object name (the #name selectors). A widget gets a look such as a card frame, a muted
 * label or a secondary button from the object name it is given; a widget without such a name takes
 * only the plain class rules.
 */
#include "ui/default_style.h"

namespace qb {

// Only returns the text, the same on every call; it takes effect wherever it is passed to
// setStyleSheet.
QString default_stylesheet() {
    // Precedence follows CSS: a selector with an object name outranks a class-only one. So
    // QPushButton#secondary:disabled wins over QPushButton:disabled for secondary buttons, and the
    // #state labels override the colour set for every QWidget. The selected tab gives its bottom
    // border the colour of its own background. The state labels differ from one another only in
    // colour. Object names here must match those set on the widgets exactly, since a misspelt name
    // quietly leaves a widget with the class rules.
    return QStringLiteral(R"(
QMainWindow, QWidget#root, QDialog, QMessageBox { background: #f5f7fb; color: #1d2433; }
QWidget { color: #1d2433; }
QScrollArea#mainScroll { border: none; background: #f5f7fb; }
QFrame#card { background: #ffffff; border: 1px solid #e1e6ef; border-radius: 12px; }
QLabel#muted { color: #657085; }
QLabel#backupNote { color: #d97706; padding: 1px 0; font-weight: 500; }
QLabel#sectionTitle { font-size: 11pt; font-weight: 800; padding: 0 0 3px 2px; }
QPushButton { background: #1f6feb; color: white; border: none; border-radius: 8px; padding: 9px 15px;
              font-weight: 600; }
QPushButton:disabled { background: #9db8e6; }
QPushButton#secondary { background: #ffffff; color: #263246; border: 1px solid #cdd5e1; }
QPushButton#secondary:hover { background: #f1f4f9; }
QPushButton#themeToggle { background: #f1f3f6; color: #f59e0b; border: 1px solid #cfd7e3; border-radius: 15px;
                          padding: 0; font-size: 15pt; font-weight: 800; }
QTabBar::tab { background: #eef2f7; color: #52627a; border: 1px solid #d6dde8; border-bottom: none;
               padding: 10px 20px; margin-right: 3px; border-top-left-radius: 8px;
               border-top-right-radius: 8px; font-weight: 600; }
QTabBar::tab:selected { background: #ffffff; color: #0f3f82; border: 2px solid #72a7e8;
                        border-bottom: 2px solid #ffffff; font-weight: 800; }
QTabBar::tab:disabled { background: #f4f5f7; color: #9aa4b2; }
QLabel#activityText { color: #1f6feb; font-weight: 700; }
QLabel#stateGood { color: #15803d; font-weight: 700; }
QLabel#stateWarn { color: #b45309; font-weight: 700; }
QLabel#stateBad { color: #b91c1c; font-weight: 700; }
QLabel#stateAdvisory { color: #8a6500; font-weight: 700; }
QFrame#continueExportBar { background: #eef8f1; border: 2px solid #65a976; border-radius: 11px; }
QFrame#exportLoadCard { background: #f7fbff; border: 2px solid #8bb7e8; border-radius: 12px; margin-top: 10px;
                        padding: 12px; font-weight: 700; }
QFrame#sectionFrame, QFrame#exportOptionsFrame { background: #ffffff; border: 2px solid #8bb7e8;
                                                 border-radius: 12px; }
QPushButton#secondary:disabled { color: #9aa4b2; background: #f4f5f7; }
QLineEdit { background: #ffffff; color: #1d2433; border: 1px solid #cfd7e3; border-radius: 7px; padding: 8px; }
QLineEdit:disabled { background: #f4f5f7; color: #9aa4b2; }
QListWidget { background: #ffffff; color: #1d2433; border: 1px solid #dce2eb; border-radius: 9px; padding: 4px; }
QListWidget::item { border-bottom: 1px solid #eef1f5; padding: 10px; }
QListWidget::item:selected { background: #e9f2ff; color: #143c73; border-radius: 6px; }
QFrame#exportOptionsSurface { background: transparent; border: none; }
QFrame#exportImpactCard { background: #f0f6ff; border: 1px solid #8bb7e8; border-radius: 10px; }
QLabel#exportImpactTitle { color: #52627a; font-size: 8pt; font-weight: 800; }
QLabel#exportImpactValue { color: #0f3f82; font-size: 14pt; font-weight: 800; }
QLabel#exportImpactRemain { color: #15803d; font-weight: 700; }
QComboBox QAbstractItemView { background: #ffffff; color: #1d2433; selection-background-color: #e9f2ff;
                              selection-color: #143c73; }
QMessageBox QLabel { color: #1d2433; }
QToolTip { background: #ffffff; color: #1d2433; border: 1px solid #cfd7e3; padding: 5px; }
)");
}

} // namespace qb
