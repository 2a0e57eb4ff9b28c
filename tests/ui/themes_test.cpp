// The two looks: which one a stored value gives, what the toggle shows and stores, the wordmark, and
// that the sheets really colour what pages name (checked on the widgets' resolved palettes).
#include "ui/header_bar.h"
#include "ui/themes.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStyleFactory>
#include <QTreeWidget>

namespace qb {
namespace {

using test::UiTest;

// Each test gets the private home that UiTest::SetUp points the settings path at, so a theme
// stored by one test never reaches the next.
class ThemesTest : public UiTest {};

// ensurePolished applies the application sheet first, so the palette read is the one the sheet
// resolved, in the role the widget draws its text with.
QColor text_colour(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

// Base is the fill of entry areas such as tree views and check-box indicators, so it shows which
// look's palette the widget has.
QColor base_colour(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(QPalette::Base);
}

// Only the exact string "Dark" gives Dark: a different case, a leading space or an unknown name
// all give Light, and the window writes the resolved look back, so a stored "Solarized" ends up as
// "Light".
TEST_F(ThemesTest, StoredValueGivesTheLookAndIsWrittenBack) {
    struct Case {
        std::optional<QString> stored;
        QString look;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("Light")},
        {QStringLiteral("Dark"), QStringLiteral("Dark")},
        {QStringLiteral("dark"), QStringLiteral("Light")},
        {QStringLiteral("DARK"), QStringLiteral("Light")},
        {QStringLiteral(" Dark"), QStringLiteral("Light")},
        {QStringLiteral("Light"), QStringLiteral("Light")},
        {QStringLiteral("Solarized"), QStringLiteral("Light")},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the stored value, or "<absent>" when the key was removed.
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<absent>")).toStdString());
        QSettings store(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"));
        if (c.stored) {
            store.setValue(QStringLiteral("theme"), *c.stored);
        } else {
            store.remove(QStringLiteral("theme"));
        }
        // The value is written out before the window opens its own settings object and reads the
        // key.
        store.sync();
        test::CallRecorder recorder;
        MainWindow window(test::recorded_services(recorder));
        const bool dark = c.look == QLatin1String("Dark");
        EXPECT_EQ(window.theme(), c.look);
        EXPECT_EQ(window.settings().value(QStringLiteral("theme")).toString(), c.look);
        EXPECT_EQ(qApp->styleSheet(), dark ? dark_stylesheet() : light_stylesheet());
        // The toggle shows the current look's symbol (moon in Dark, sun in Light), while its
        // tooltip and accessible name name the other look, the one a click switches to.
        EXPECT_EQ(window.theme_toggle->text(), dark ? QStringLiteral("\u263E") : QStringLiteral("\u2600"));
        const QString tip =
            dark ? QStringLiteral("Switch to Light mode") : QStringLiteral("Switch to Dark mode");
        EXPECT_EQ(window.theme_toggle->toolTip(), tip);
        EXPECT_EQ(window.theme_toggle->accessibleName(), tip);
    }
}

TEST_F(ThemesTest, ToggleSwitchesRestylesAndRemembers) {
    test::CallRecorder recorder;
    MainWindow window(test::recorded_services(recorder));
    // No theme is stored in this test's fresh home, so the window starts Light.
    ASSERT_EQ(window.theme(), QStringLiteral("Light"));
    // These widgets are made after the window and take their colours from the application sheet:
    // the label through its "stateBad" object name, the tree and check box through the look's
    // palette.
    auto* bad = new QLabel(QStringLiteral("Failed"), window.root);
    bad->setObjectName(QStringLiteral("stateBad"));
    auto* tree = new QTreeWidget(window.root);
    // No sheet rule draws a check box's indicator: the look's palette does.
    auto* box = new QCheckBox(QStringLiteral("Include attachments"), window.root);
    const QColor light_base(QStringLiteral("#ffffff"));
    EXPECT_EQ(text_colour(bad), QColor(QStringLiteral("#b91c1c")));
    EXPECT_EQ(base_colour(tree), QColor(QStringLiteral("#ffffff")));
    EXPECT_EQ(base_colour(box), light_base);

    // One click switches to Dark, stores it, and restyles widgets that already exist without any
    // polishing by the test.
    window.theme_toggle->click();
    EXPECT_EQ(window.theme(), QStringLiteral("Dark"));
    EXPECT_EQ(window.settings().value(QStringLiteral("theme")).toString(), QStringLiteral("Dark"));
    EXPECT_EQ(text_colour(bad), QColor(QStringLiteral("#ff8f8f")));
    EXPECT_EQ(base_colour(tree), QColor(QStringLiteral("#151d2a")));
    EXPECT_EQ(base_colour(box), QColor(QStringLiteral("#151d2a")));
    // Both date pickers' calendar pop-ups follow.
    for (QDateEdit* edit : window.findChildren<QDateEdit*>()) {
        if (edit->calendarPopup() && edit->calendarWidget() != nullptr) {
            EXPECT_EQ(edit->calendarWidget()->palette().color(QPalette::Base),
                      QColor(QStringLiteral("#17202d")));
        }
    }

    // A label renamed later takes the new look once re-polished.
    auto* label = new QLabel(QStringLiteral("Ready"), window.root);
    label->setObjectName(QStringLiteral("stateGood"));
    EXPECT_EQ(text_colour(label), QColor(QStringLiteral("#6ee7a0")));
    // Renaming alone keeps the colour matched at polish time; unpolish then polish re-matches the
    // sheet's object-name selectors, turning green into red.
    label->setObjectName(QStringLiteral("stateBad"));
    label->style()->unpolish(label);
    label->style()->polish(label);
    EXPECT_EQ(text_colour(label), QColor(QStringLiteral("#ff8f8f")));

    // A second click returns to Light, restoring the first colours and the sun symbol.
    window.theme_toggle->click();
    EXPECT_EQ(window.theme(), QStringLiteral("Light"));
    EXPECT_EQ(window.settings().value(QStringLiteral("theme")).toString(), QStringLiteral("Light"));
    EXPECT_EQ(text_colour(bad), QColor(QStringLiteral("#b91c1c")));
    EXPECT_EQ(base_colour(box), light_base);
    EXPECT_EQ(window.theme_toggle->text(), QStringLiteral("\u2600"));
}

// A style whose standard palette is dark, as the toolkit's is from Qt 6.5 on when the desktop is in dark
// mode.
class DarkDesktopStyle : public QProxyStyle {
public:
    // Fusion is wrapped so only the standard palette differs from a plain style.
    DarkDesktopStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    QPalette standardPalette() const override {
        // QPalette's two-colour constructor takes the button and window colours, both set to the
        // same dark grey here.
        QPalette dark(QColor(QStringLiteral("#202020")), QColor(QStringLiteral("#202020")));
        dark.setColor(QPalette::Base, QColor(QStringLiteral("#202020")));
        dark.setColor(QPalette::Text, QColor(QStringLiteral("#f0f0f0")));
        dark.setColor(QPalette::Highlight, QColor(QStringLiteral("#505050")));
        return dark;
    }
};

// The Light look never follows the desktop's colour mode: its palette (which draws check boxes, arrows
// and selections) is its own.
TEST_F(ThemesTest, LightLookKeepsItsColoursOnADarkDesktop) {
    // The application's own style goes back afterwards (a sheet wraps it in one without a name).
    const QString sheet = qApp->styleSheet();
    // The sheet is cleared first so that style() is the named application style, not the nameless
    // wrapper a sheet adds, and its name can be used to restore it.
    qApp->setStyleSheet(QString());
    const QString usual_style = QApplication::style()->name();
    ASSERT_FALSE(usual_style.isEmpty());
    QApplication::setStyle(new DarkDesktopStyle);
    // The style is restored before the sheet, so the sheet wraps the restored style.
    const auto restore = qScopeGuard([&] {
        QApplication::setStyle(usual_style);
        qApp->setStyleSheet(sheet);
    });
    // This confirms the premise: the desktop style's palette really is dark before the light
    // palette is checked against it.
    ASSERT_EQ(QApplication::style()->standardPalette().color(QPalette::Base),
              QColor(QStringLiteral("#202020")));
    const QPalette light = theme_palette(false);
    const struct {
        QPalette::ColorRole role;
        const char* colour;
    } expected[] = {{QPalette::Window, "#f5f7fb"},     {QPalette::Base, "#ffffff"},
                    {QPalette::Text, "#1d2433"},       {QPalette::Button, "#ffffff"},
                    {QPalette::ButtonText, "#263246"}, {QPalette::Highlight, "#1f6feb"}};
    // Both the Active and Inactive groups are checked, so an unfocused window keeps the same light
    // colours.
    for (const auto& e : expected) {
        EXPECT_EQ(light.color(QPalette::Active, e.role), QColor(QLatin1String(e.colour))) << e.colour;
        EXPECT_EQ(light.color(QPalette::Inactive, e.role), QColor(QLatin1String(e.colour))) << e.colour;
    }
    // The dark palette's Base matches the fill the dark sheet gave the tree in the toggle test.
    EXPECT_EQ(theme_palette(true).color(QPalette::Base), QColor(QStringLiteral("#151d2a")));
}

// Each image must fit a 230 by 50 box with half a pixel of slack and nearly fill one side, which
// is what scaling that keeps the aspect ratio gives.
TEST_F(ThemesTest, WordmarkImageFitsAndFallsBackToText) {
    HeaderBar header;
    for (const QString& asset :
         {QStringLiteral("assets/quillbrook_logo.png"), QStringLiteral("assets/quillbrook_logo_dark.png")}) {
        header.set_wordmark(asset);
        const QPixmap image = header.wordmark->pixmap();
        ASSERT_FALSE(image.isNull()) << asset.toStdString();
        // deviceIndependentSize divides by the pixmap's device pixel ratio, so the bounds hold on
        // high-density screens too.
        const QSizeF shown = image.deviceIndependentSize();
        EXPECT_LE(shown.width(), 230.5);
        EXPECT_LE(shown.height(), 50.5);
        EXPECT_TRUE(qAbs(shown.width() - 230) < 1 || qAbs(shown.height() - 50) < 1) << "fills the box";
        EXPECT_TRUE(header.wordmark->text().isEmpty());
    }
    // Missing image: the text wordmark in 22 pt bold, in either look.
    header.set_wordmark(QStringLiteral("assets/no_such_logo.png"));
    EXPECT_TRUE(header.wordmark->pixmap().isNull());
    EXPECT_EQ(header.wordmark->text(), QStringLiteral("Quillbrook"));
    EXPECT_EQ(header.wordmark->styleSheet(), QStringLiteral("font-size: 22pt; font-weight: 700;"));
    // Setting an image after the fallback must drop the text's font style as well as show the
    // picture.
    header.set_wordmark(QStringLiteral("assets/quillbrook_logo.png"));
    EXPECT_TRUE(header.wordmark->styleSheet().isEmpty()) << "the image clears the text style";
}

// This is a plain test without UiTest, since it builds no window and reads no settings.
TEST(ThemeSheets, EveryRuleIsWellFormedInBothLooks) {
    // Each sheet has one block per rule, and every declaration ends properly, so one typo cannot
    // silently drop the rules after it.
    // The dark sheet adds its own check-box blocks, whose tick is a shipped image.
    const QString dark = dark_stylesheet();
    const auto rules = static_cast<qsizetype>(theme_rules().size());
    EXPECT_EQ(light_stylesheet().count(QLatin1Char('{')), rules);
    // Every dark block beyond the shared rules is a check-box indicator block; with n rules and k
    // indicator mentions the dark sheet has n + k opening braces.
    EXPECT_EQ(dark.count(QLatin1Char('{')), rules + dark.count(QStringLiteral("QCheckBox::indicator")));
    for (const QString& sheet : {light_stylesheet(), dark}) {
        EXPECT_EQ(sheet.count(QLatin1Char('{')), sheet.count(QLatin1Char('}')));
    }
    // The first url("...") in the dark sheet is taken as the tick image, and its path must load as
    // an image.
    const QRegularExpressionMatch tick =
        QRegularExpression(QStringLiteral("url\\(\"([^\"]+)\"\\)")).match(dark);
    ASSERT_TRUE(tick.hasMatch());
    EXPECT_FALSE(QImage(tick.captured(1)).isNull()) << tick.captured(1).toStdString();
    for (const ThemeRule& rule : theme_rules()) {
        // Each of the light, dark and shared declaration strings must be empty or end in a
        // semicolon, with one colon per semicolon: "color: red; font-weight: 700;" has two of
        // each.
        for (const char* declarations : {rule.light, rule.dark, rule.both}) {
            const QString text = QString::fromUtf8(declarations).trimmed();
            EXPECT_TRUE(text.isEmpty() || text.endsWith(QLatin1Char(';'))) << rule.selector;
            EXPECT_EQ(text.count(QLatin1Char(':')), text.count(QLatin1Char(';'))) << rule.selector;
        }
    }
    // The check is case-sensitive, matching the stored-value cases above.
    EXPECT_EQ(normalised_theme(QStringLiteral("Dark")), QStringLiteral("Dark"));
    EXPECT_EQ(normalised_theme(QStringLiteral("dark")), QStringLiteral("Light"));
}

} // namespace
} // namespace qb
