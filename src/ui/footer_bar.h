#pragma once

#include <QWidget>

class QLabel;

namespace qb {

// The footer: the status line at the left (the newest progress or outcome text of any page) and the
// trademark disclaimer taking the rest of the row.
class FooterBar : public QWidget {
    Q_OBJECT
public:
    explicit FooterBar(QWidget* parent = nullptr);

    QLabel* status = nullptr;
    QLabel* disclaimer = nullptr;
};

} // namespace qb
