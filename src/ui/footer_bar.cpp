#include "ui/footer_bar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace qb {

FooterBar::FooterBar(QWidget* parent) : QWidget(parent) {
    status = new QLabel(QStringLiteral("Ready"), this);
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
    layout->addWidget(status);
    layout->addWidget(disclaimer, 1);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

} // namespace qb
