#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSettings;

namespace qb {

// The welcome dialog: what the workflow is, and the two ways to begin. Ticking "Don't show this again"
// is remembered in the settings store however the dialog closes (either button, the window's close
// button, Escape); an unticked box never writes anything, so the dialog never un-hides itself.
class GettingStartedDialog : public QDialog {
    Q_OBJECT
public:
    enum class Choice { None, NewBackup, Export };

    GettingStartedDialog(QSettings& settings, QWidget* parent = nullptr);

    // The button the user pressed; None when the dialog was closed another way.
    Choice choice() const { return choice_; }

    void done(int result) override;

    QCheckBox* dont_show_again = nullptr;
    QPushButton* new_backup_btn = nullptr;
    QPushButton* export_btn = nullptr;

private:
    void remember_choice();

    QSettings& settings_;
    Choice choice_ = Choice::None;
};

} // namespace qb
