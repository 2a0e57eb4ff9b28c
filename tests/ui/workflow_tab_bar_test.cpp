/*
 * Tests that WorkflowTabBar treats a tab as locked only when the tab is disabled and has an entry
 * in locked_messages. On a locked tab the tooltip shows the hint, and a press shows the hint
 * without changing the tab or emitting tabBarClicked. Any other tab, disabled or not, gets the
 * usual QTabBar handling. The helpers send synthetic tooltip and mouse events straight to the
 * widget.
 */
#include "ui/workflow_tab_bar.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace qb {
namespace {

using test::UiTest;

bool send_tooltip(QWidget* widget, const QPoint& pos) {
    // QToolTip places its text at the global position, so both the local and the global position
    // are filled in.
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    // The return value tells whether the widget handled the event.
    return QApplication::sendEvent(widget, &event);
}

void press(QWidget* widget, const QPoint& pos) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    // The release carries no buttons, since no button is still held after it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class WorkflowTabBarTest : public UiTest {};

TEST_F(WorkflowTabBarTest, LockedTabShowsItsHintAndSwallowsThePress) {
    WorkflowTabBar bar;
    bar.addTab(QStringLiteral("One"));
    bar.addTab(QStringLiteral("Two"));
    bar.addTab(QStringLiteral("Three"));
    bar.setTabToolTip(1, QStringLiteral("ordinary tip"));
    bar.setTabToolTip(2, QStringLiteral("third tip"));
    bar.locked_messages[1] = QStringLiteral("locked hint");
    bar.setTabEnabled(1, false);
    // The control case: disabled but with no hint, so it must behave as QTabBar does.
    bar.setTabEnabled(2, false); // disabled but without a hint: not locked
    bar.show();
    int clicks = 0;
    QObject::connect(&bar, &QTabBar::tabBarClicked, &bar, [&clicks] { ++clicks; });
    // Every event for tab 1 goes to the centre of its rectangle.
    const QPoint second = bar.tabRect(1).center();

    EXPECT_TRUE(send_tooltip(&bar, second));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("locked hint"));
    test::hide_tooltip();

    press(&bar, second);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("locked hint")) << "a press shows the hint at the pointer";
    EXPECT_EQ(bar.currentIndex(), 0);
    EXPECT_EQ(clicks, 0) << "the press goes no further";
    test::hide_tooltip();

    // A disabled tab without a hint gets the tab bar's own handling (its tooltip, a reported click).
    send_tooltip(&bar, bar.tabRect(2).center());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("third tip"));
    test::hide_tooltip();
    press(&bar, bar.tabRect(2).center());
    // QTabBar still reports the click on a disabled tab but does not select it, so the index stays
    // 0.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(bar.currentIndex(), 0);

    // Once enabled, the tab is an ordinary tab.
    bar.setTabEnabled(1, true);
    send_tooltip(&bar, second);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("ordinary tip"));
    test::hide_tooltip();
    press(&bar, second);
    EXPECT_EQ(bar.currentIndex(), 1);
    EXPECT_EQ(clicks, 2);
}

} // namespace
} // namespace qb
