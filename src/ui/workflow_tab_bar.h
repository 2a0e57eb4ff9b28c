#pragma once

#include <QMap>
#include <QString>
#include <QTabBar>
#include <optional>

namespace qb {

// The row of workflow tabs. A tab listed in locked_messages is locked while it is disabled: hovering
// or pressing it shows its hint at the pointer instead of doing nothing silently, and the press goes
// no further (no tab change, no click reported). Other tabs behave as usual.
class WorkflowTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit WorkflowTabBar(QWidget* parent = nullptr);

    QMap<int, QString> locked_messages;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The hint of the locked tab under a point, or nothing.
    std::optional<QString> locked_hint_at(const QPoint& pos) const;
};

} // namespace qb
