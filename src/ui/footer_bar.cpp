#include "ui/footer_bar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace qb {

FooterBar::FooterBar(QWidget* parent) : QWidget(parent) {
    // The newest status of any job, which may quote names and tool output: shown as written.
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setText(QStringLiteral("Ready"));
    status->setObjectName(QStringLiteral("muted"));
    status->setWordWrap(true);

    disclaimer =
        new QLabel(QStringLiteral("Quillbrook is an independent product and is not affiliated with, endorsed "
                                  "by, or sponsored by Apple Inc. Apple, iPhone, iMessage, and iTunes are "
                                  "trademarks of Apple Inc."),
                   this);
    disclaimer->setObjectName(QStringLiteral("muted"));
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = disclaimer->font();
    small.setPointSize(8);
    disclaimer->setFont(small);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    // Both wrap; with equal shares a long progress text keeps a readable width instead of being
    // squeezed into a narrow column beside the disclaimer.
    layout->addWidget(status, 1);
    layout->addWidget(disclaimer, 1);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

} // namespace qb
