#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace qb {

// The window header: the brand block (logo, wordmark, subtitle, device note) at the left and the
// utility block (revision, theme toggle, update and help buttons) at the right. It only lays the
// widgets out; the window connects the buttons and fills the texts that change.
class HeaderBar : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBar(QWidget* parent = nullptr);

    // Shows the wordmark image from the given asset, scaled to fit 230x50, or the text wordmark when
    // the image is missing.
    void set_wordmark(const QString& asset);

    QLabel* logo = nullptr;
    QLabel* wordmark = nullptr;
    QLabel* subtitle = nullptr;
    QLabel* backup_note = nullptr;
    QLabel* revision = nullptr;
    QPushButton* theme_toggle = nullptr;
    QPushButton* update_btn = nullptr;
    QPushButton* guide_book_btn = nullptr;
    QPushButton* getting_started_btn = nullptr;
};

} // namespace qb
