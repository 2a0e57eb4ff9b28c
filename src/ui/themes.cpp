/*
 * Builds the Light and Dark application stylesheets and palettes from fixed tables. Each row of
 * RULES holds a selector and three declaration strings. stylesheet() takes the light or the dark
 * string, appends the shared one, and emits one "selector { ... }" block per row in table order.
 * The two public sheet functions build their text once and cache it, and the dark one also appends
 * its own check-box indicator rules. theme_palette() fills a QPalette from ROLE_COLOURS, then
 * overrides a few disabled-state colours.
 */
#include "ui/themes.h"

#include "common/assets.h"

#include <QColor>
#include <QPalette>
#include <QStringList>

namespace qb {
namespace {

// "Segoe UI" stays first so the look is the same where it exists; elsewhere the font matcher gives the
// desktop's own sans-serif font in its place.
const std::vector<ThemeRule> RULES{
    {"QWidget", "color: #1d2433;", "color: #edf2f7;", "font-family: \"Segoe UI\"; font-size: 10pt;"},
    {"QMainWindow, QWidget#root, QDialog, QMessageBox", "background: #f5f7fb; color: #1d2433;",
     "background: #111827; color: #edf2f7;", ""},
    {"QFrame#card, QGroupBox", "background: #fff; border: 1px solid #e1e6ef;",
     "background: #1b2433; border: 1px solid #344054;", "border-radius: 12px;"},
    {"QGroupBox", "", "", "margin-top: 10px; padding: 12px; font-weight: 600;"},
    {"QLabel#muted", "color: #657085;", "color: #b5c0cf;", ""},
    {"QLabel#backupNote", "color: #d97706;", "color: #f7a34a;",
     "padding: 1px 0; font-size: 8.5pt; font-weight: 500;"},
    {"QLabel#activityText", "color: #1f6feb;", "color: #74b0ff;", "font-weight: 700;"},
    {"QLabel#stateGood", "color: #15803d;", "color: #6ee7a0;", "font-weight: 700;"},
    {"QLabel#stateWarn", "color: #b45309;", "color: #fbbf67;", "font-weight: 700;"},
    {"QLabel#stateBad", "color: #b91c1c;", "color: #ff8f8f;", "font-weight: 700;"},
    {"QLabel#connectCallout", "background: #eaf3ff; color: #174a7e; border: 1px solid #8bb7e8;",
     "background: #173250; color: #dcecff; border: 1px solid #557fb5;",
     "border-radius: 9px; padding: 10px; font-weight: 800;"},
    {"QFrame#encryptionCallout", "background: #fff8e8; border: 2px solid #e0a23a;",
     "background: #332b18; border: 2px solid #b98635;",
     "border-radius: 12px; margin-top: 10px; padding: 12px; font-weight: 700;"},
    {"QFrame#continueExportBar", "background: #eef8f1; border: 2px solid #65a976;",
     "background: #173521; border: 2px solid #5d9a6c;", "border-radius: 11px;"},
    {"QFrame#exportLoadCard", "background: #f7fbff; border: 2px solid #8bb7e8;",
     "background: #172a43; border: 2px solid #557fb5;",
     "border-radius: 12px; margin-top: 10px; padding: 12px; font-weight: 700;"},
    {"QPushButton", "background: #1f6feb; color: white;", "background: #2f81f7; color: #fff;",
     "border: none; border-radius: 8px; padding: 9px 15px; font-weight: 600;"},
    {"QPushButton#secondary", "background: #fff; color: #263246; border: 1px solid #cdd5e1;",
     "background: #253044; color: #edf2f7; border: 1px solid #4b5a70;", ""},
    {"QLineEdit, QComboBox, QDateEdit, QTimeEdit, QSpinBox",
     "background: #fff; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #111827; color: #f3f6fa; border: 1px solid #4b5a70;", "border-radius: 7px; padding: 8px;"},
    {"QListWidget", "background: #fff; color: #1d2433; border: 1px solid #dce2eb;",
     "background: #151d2a; color: #edf2f7; border: 1px solid #344054;", "border-radius: 9px; padding: 4px;"},
    {"QListWidget::item", "border-bottom: 1px solid #eef1f5;", "border-bottom: 1px solid #293447;",
     "padding: 10px;"},
    {"QListWidget::item:selected", "background: #e9f2ff; color: #143c73;",
     "background: #294a75; color: #fff;", "border-radius: 6px;"},
    {"QMessageBox QLabel", "color: #1d2433;", "color: #f5f7fa;", ""},
    {"QMessageBox QTextEdit", "background: #fff; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #0d1420; color: #f5f7fa; border: 1px solid #4b5a70;", ""},
    {"QTextBrowser", "background: #fff; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #151d2a; color: #edf2f7; border: 1px solid #344054;", ""},
    {"QTreeWidget",
     "background: #fff; color: #1d2433; border: 1px solid #cfd7e3; alternate-background-color: #f7f9fc; "
     "selection-background-color: #e9f2ff; selection-color: #143c73;",
     "background: #151d2a; color: #edf2f7; border: 1px solid #344054; alternate-background-color: #182231; "
     "selection-background-color: #294a75; selection-color: #ffffff;",
     "border-radius: 7px;"},
    {"QTreeWidget::item", "", "", "padding: 5px;"},
    {"QTreeWidget::item:selected", "background: #e9f2ff; color: #143c73;",
     "background: #294a75; color: #ffffff;", ""},
    {"QDialog QCheckBox", "color: #1d2433;", "color: #edf2f7;", ""},
    {"QToolTip", "background: #ffffff; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #1b2433; color: #edf2f7; border: 1px solid #4b5a70;", "padding: 5px;"},
    {"QScrollBar:vertical", "background: #e7ebf1;", "background: #202938;",
     "width: 16px; margin: 2px; border-radius: 7px;"},
    {"QScrollBar::handle:vertical", "background: #7d8ca3;", "background: #718096;",
     "min-height: 42px; border-radius: 7px;"},
    {"QScrollBar::handle:vertical:hover", "background: #52647e;", "background: #9aa8ba;", ""},
    {"QScrollBar:horizontal", "background: #e7ebf1;", "background: #202938;",
     "height: 16px; margin: 2px; border-radius: 7px;"},
    {"QScrollBar::handle:horizontal", "background: #7d8ca3;", "background: #718096;",
     "min-width: 42px; border-radius: 7px;"},
    {"QScrollBar::handle:horizontal:hover", "background: #52647e;", "background: #9aa8ba;", ""},
    {"QScrollBar::add-line, QScrollBar::sub-line", "", "", "width: 0; height: 0; background: none;"},
    {"QScrollArea#mainScroll", "", "", "border: none;"},
    {"QFrame#precheckDivider", "background: #d7dee8;", "background: #435066;",
     "max-height: 1px; border: none;"},
    {"QFrame#exportImpactCard", "background: #eef6ff; border: 2px solid #7aa7e8;",
     "background: #172a43; border: 2px solid #557fb5;", "border-radius: 10px;"},
    {"QLabel#exportImpactTitle", "color: #52627a;", "color: #a9bad0;", "font-size: 8pt; font-weight: 700;"},
    {"QLabel#exportImpactValue", "color: #153d73;", "color: #e8f2ff;", "font-size: 16pt; font-weight: 800;"},
    {"QLabel#exportImpactRemain", "color: #284d78;", "color: #c7dcf5;", "font-size: 10pt; font-weight: 700;"},
    {"QLabel#backupPhase", "color: #1f6feb;", "color: #74b0ff;",
     "font-size: 14pt; font-weight: 800; padding: 3px 0;"},
    {"QLabel#sectionTitle", "color: #1d2433;", "color: #edf2f7;",
     "font-size: 11pt; font-weight: 800; padding: 0 0 3px 2px;"},
    {"QFrame#sectionFrame, QFrame#exportOptionsFrame", "background: #fff; border: 2px solid #8bb7e8;",
     "background: #1b2433; border: 2px solid #557fb5;", "border-radius: 12px;"},
    {"QFrame#encryptionPanel", "background: #fff8e8; border: 2px solid #e0a23a;",
     "background: #332b18; border: 2px solid #b98635;", "border-radius: 12px;"},
    {"QTabBar::tab", "background: #eef2f7; color: #52627a; border: 1px solid #d6dde8;",
     "background: #202a39; color: #aebbd0; border: 1px solid #3d4b60;",
     "border-bottom: none; padding: 10px 20px; margin-right: 3px; border-top-left-radius: 8px; "
     "border-top-right-radius: 8px; font-weight: 600;"},
    {"QTabBar::tab:selected",
     "background: #ffffff; color: #0f3f82; border: 2px solid #72a7e8; border-bottom: 2px solid #ffffff;",
     "background: #1b2433; color: #ffffff; border: 2px solid #557fb5; border-bottom: 2px solid #1b2433;",
     "font-weight: 800;"},
    {"QTabBar::tab:disabled", "background: #f4f5f7; color: #9aa4b2;", "background: #171e29; color: #68768b;",
     ""},
    {"QPushButton#themeToggle", "background: #f1f3f6; color: #f59e0b; border: 1px solid #cfd7e3;",
     "background: #1b1b1b; color: #fbbf24; border: 1px solid #4b5a70;",
     "border-radius: 15px; padding: 0; font-size: 15pt; font-weight: 800;"},
    {"QWidget#exportOptionsSurface", "", "", "background: transparent;"},
    {"QLabel#stateAdvisory", "color: #8a6500;", "color: #d7b85a;", "font-weight: 700;"},
    {"QFrame#backupStartCallout", "background: #f7f1df; border: 2px solid #b9942f;",
     "background: #302b1b; border: 2px solid #9f8436;", "border-radius: 11px; padding: 10px;"},

    // States the rules above leave to the platform style, which would otherwise draw a light control
    // inside a dark page (or a disabled button that looks pressable): given here so that both looks
    // stay whole.
    {"QPushButton:disabled", "background: #9db8e6; color: #f5f7fb;", "background: #2a3a55; color: #7d8aa0;",
     ""},
    {"QPushButton#secondary:hover", "background: #f1f4f9;", "background: #2d3a52;", ""},
    {"QPushButton#secondary:disabled", "background: #f4f5f7; color: #9aa4b2;",
     "background: #1b2230; color: #68768b;", ""},
    {"QPushButton:checked", "", "", "font-weight: 700;"},
    {"QLineEdit:disabled, QComboBox:disabled, QDateEdit:disabled, QTimeEdit:disabled, QSpinBox:disabled",
     "background: #f4f5f7; color: #9aa4b2;", "background: #171e29; color: #68768b;", ""},
    {"QComboBox QAbstractItemView",
     "background: #ffffff; color: #1d2433; selection-background-color: #e9f2ff; selection-color: #143c73;",
     "background: #151d2a; color: #edf2f7; selection-background-color: #294a75; selection-color: #ffffff;",
     ""},
    {"QCheckBox:disabled, QRadioButton:disabled, QLabel:disabled", "color: #9aa4b2;", "color: #68768b;", ""},
    {"QTextEdit, QPlainTextEdit", "background: #fff; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #151d2a; color: #edf2f7; border: 1px solid #344054;", ""},
    {"QProgressBar", "background: #e7ebf1; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #202938; color: #edf2f7; border: 1px solid #4b5a70;",
     "border-radius: 6px; text-align: center;"},
    {"QProgressBar::chunk", "background: #1f6feb;", "background: #2f81f7;", "border-radius: 5px;"},
    {"QMenu", "background: #ffffff; color: #1d2433; border: 1px solid #cfd7e3;",
     "background: #1b2433; color: #edf2f7; border: 1px solid #4b5a70;", ""},
    {"QMenu::item:selected", "background: #e9f2ff; color: #143c73;", "background: #294a75; color: #ffffff;",
     ""},
};

// Example: for the "QLabel#muted" row with dark false, "color: #657085;" plus a space plus the
// empty shared string trims to "color: #657085;", giving the block "QLabel#muted { color: #657085;
// }".
QString stylesheet(bool dark) {
    QStringList blocks;
    // There is one block per rule, so reserving RULES.size() entries avoids regrowing the list.
    blocks.reserve(static_cast<qsizetype>(RULES.size()));
    for (const ThemeRule& rule : RULES) {
        // The space separates the two halves, and trimmed() removes it again when either half is
        // empty. The "QGroupBox" row, with empty light and dark strings, therefore yields its
        // shared declarations with no leading blank.
        const QString declarations = (QString::fromUtf8(dark ? rule.dark : rule.light) + QLatin1Char(' ') +
                                      QString::fromUtf8(rule.both))
                                         .trimmed();
        // Rows are neither merged nor sorted, so a selector listed in two rows, such as QGroupBox,
        // contributes two separate blocks in table order.
        blocks << QString::fromUtf8(rule.selector) + QStringLiteral(" { ") + declarations +
                      QStringLiteral(" }");
    }
    // Each block sits on its own line. The trailing newline lets more rules, such as the dark
    // check-box rules, be appended directly as new lines.
    return blocks.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The platform style outlines a check box in a shade of the page's colour, which all but vanishes on a
// dark page: the dark look draws the box itself, with a white tick on the accent blue when ticked.
QString dark_check_box_rules() {
    // The path that resource_path() returns for the tick image goes between the quotes of url(...)
    // in the checked-indicator rule.
    const QString tick = resource_path(QStringLiteral("assets/check_dark.png"));
    // Every rule ends in a newline, so this text continues the main sheet line by line when
    // appended to it.
    return QStringLiteral(
               "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #8a97aa; "
               "border-radius: 3px; background: #151d2a; }\n"
               "QCheckBox::indicator:hover { border-color: #74b0ff; }\n"
               "QCheckBox::indicator:checked { background: #2f81f7; border-color: #2f81f7; image: url(\"") +
           tick +
           QStringLiteral("\"); }\n"
                          "QCheckBox::indicator:disabled { border-color: #4b5a70; background: #171e29; }\n"
                          "QCheckBox::indicator:checked:disabled { background: #2a3a55; }\n");
}

} // namespace

// Returns the same table the sheets are built from, in the same order, so callers can read each
// selector and its declarations for each look without parsing the sheet text.
const std::vector<ThemeRule>& theme_rules() {
    return RULES;
}

QString light_stylesheet() {
    // The function-local static builds the sheet on the first call only, and later calls return
    // the cached copy. C++ makes that one-time initialisation thread-safe.
    static const QString sheet = stylesheet(false);
    return sheet;
}

QString dark_stylesheet() {
    // The check-box rules come after every table block and are cached with them; the light sheet
    // never contains them.
    static const QString sheet = stylesheet(true) + dark_check_box_rules();
    return sheet;
}

namespace {

// One palette role with its colour for each look, written as hex text that QColor parses.
struct RoleColour {
    QPalette::ColorRole role;
    const char* light;
    const char* dark;
};

// Every colour of both looks, given here, not taken from the system: the style's standard palette follows
// the desktop's colour mode (from Qt 6.5 on), and a dark one would draw check boxes, arrows and
// selections dark on the light cards.
constexpr RoleColour ROLE_COLOURS[] = {
    {QPalette::Window, "#f5f7fb", "#111827"},
    {QPalette::WindowText, "#1d2433", "#edf2f7"},
    {QPalette::Base, "#ffffff", "#151d2a"},
    {QPalette::AlternateBase, "#f7f9fc", "#182231"},
    {QPalette::Text, "#1d2433", "#edf2f7"},
    {QPalette::PlaceholderText, "#8a94a6", "#8a97aa"},
    {QPalette::Button, "#ffffff", "#253044"},
    {QPalette::ButtonText, "#263246", "#edf2f7"},
    {QPalette::BrightText, "#ffffff", "#ffffff"},
    {QPalette::Highlight, "#1f6feb", "#2f81f7"},
    {QPalette::HighlightedText, "#ffffff", "#ffffff"},
    {QPalette::ToolTipBase, "#ffffff", "#1b2433"},
    {QPalette::ToolTipText, "#1d2433", "#edf2f7"},
    {QPalette::Link, "#1f6feb", "#74b0ff"},
    {QPalette::LinkVisited, "#6f42c1", "#b392f0"},
    {QPalette::Light, "#ffffff", "#4b5a70"},
    {QPalette::Midlight, "#e1e6ef", "#3d4b60"},
    {QPalette::Mid, "#cdd5e1", "#344054"},
    {QPalette::Dark, "#9aa4b2", "#0d1420"},
    {QPalette::Shadow, "#657085", "#05080d"},
};

} // namespace

// Writes every role listed in ROLE_COLOURS for all colour groups, then replaces the disabled
// entries of the three text roles and Base. Disabled controls therefore dim, while the active and
// inactive groups look identical.
QPalette theme_palette(bool dark) {
    const auto colour = [dark](const RoleColour& entry) {
        return QColor(QLatin1String(dark ? entry.dark : entry.light));
    };
    QPalette palette;
    for (const RoleColour& entry : ROLE_COLOURS) {
        // QPalette::All writes one colour into the Active, Inactive and Disabled groups, so a
        // window that loses focus keeps its colours.
        palette.setColor(QPalette::All, entry.role, colour(entry));
    }
    // Runs after the loop so these entries replace the disabled ones just written. The greys are
    // the same text colours the stylesheet's disabled rows use for each look.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(QLatin1String(dark ? "#68768b" : "#9aa4b2")));
    }
    // The disabled Base colour matches the background of the sheet's disabled input fields, so a
    // greyed input looks the same whether the sheet or the palette draws it.
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(QLatin1String(dark ? "#171e29" : "#f4f5f7")));
    return palette;
}

// Any other value, including "dark", an empty string or an unknown name, maps to "Light", so every
// stored setting resolves to one of the two looks.
QString normalised_theme(const QString& name) {
    return name == QLatin1String("Dark") ? QStringLiteral("Dark") : QStringLiteral("Light");
}

} // namespace qb
