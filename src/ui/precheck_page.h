#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace qb {

// The "1. Pre-Check" page: the four rows of what a backup needs (the device tools, Apple's connection
// service, the phone and its trust, the USB link), each with its status, details and fix button, the
// summary with "Re-check" and the way on to the Backup page. The page only builds and lays out its
// widgets; the device check drives them.
class PrecheckPage : public QFrame {
    Q_OBJECT
public:
    explicit PrecheckPage(QWidget* parent = nullptr);

    QLabel* connect_callout = nullptr;

    QLabel* tools_status = nullptr;
    QPushButton* tools_btn = nullptr;
    QLabel* service_status = nullptr;
    QPushButton* service_btn = nullptr;
    QLabel* phone_status = nullptr;
    QPushButton* trust_btn = nullptr;
    QPushButton* fix_trust_btn = nullptr;
    QLabel* usb_status = nullptr;
    QPushButton* speed_help_btn = nullptr;

    QLabel* summary = nullptr;
    QPushButton* recheck_btn = nullptr;
    QPushButton* continue_btn = nullptr;

private:
    // The table of the four requirements, each with its status, details and fix.
    QFrame* build_requirements();
};

} // namespace qb
