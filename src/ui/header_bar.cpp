/*
 * Builds the window header's widgets and layouts. A brand column of logo, wordmark, subtitle and
 * device note sits on the left, and a right-aligned column of revision label, theme toggle and
 * three buttons sits on the right. Images come from asset files through load_asset and are scaled
 * for the screen's pixel density by fitted. A missing file leaves the logo empty and turns the
 * wordmark into text.
 */
#include "ui/header_bar.h"

#include "common/assets.h"
#include "ui/app_info.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {
namespace {

// A stylesheet can match the object name to style these buttons, and their widths stay between 150
// and 190 pixels.
QPushButton* secondary_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("secondary"));
    button->setMinimumWidth(150);
    button->setMaximumWidth(190);
    return button;
}

// A missing or non-file path gives a null pixmap, which both callers check before use.
QPixmap load_asset(const QString& asset) {
    const QString path = resource_path(asset);
    if (!QFileInfo(path).isFile()) {
        return {};
    }
    return QPixmap(path);
}

// The image scaled to fit the box (in device-independent pixels), keeping its aspect ratio, drawn with
// the screen's pixel density so that it stays sharp on a 2x screen.
QPixmap fitted(const QPixmap& image, int width, int height, qreal ratio) {
    // Example: a 50x50 box at ratio 2 is scaled to fit 100x100 device pixels, then marked ratio 2
    // so it still takes 50x50 on screen. At ratio 1.5 the box becomes 75x75.
    QPixmap scaled = image.scaled(qRound(width * ratio), qRound(height * ratio), Qt::KeepAspectRatio,
                                  Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace

HeaderBar::HeaderBar(QWidget* parent) : QWidget(parent) {
    logo = new QLabel(this);
    // The 50x50 logo image sits centred in this 54x54 label.
    logo->setFixedSize(54, 54);
    logo->setAlignment(Qt::AlignCenter);
    if (const QPixmap icon = load_asset(QStringLiteral("assets/quillbrook_icon.png")); !icon.isNull()) {
        logo->setPixmap(fitted(icon, 50, 50, devicePixelRatioF()));
    }
    wordmark = new QLabel(this);
    wordmark->setMinimumWidth(205);

    subtitle = new QLabel(QStringLiteral("Export your iPhone messages privately and easily"), this);
    subtitle->setObjectName(QStringLiteral("muted"));
    // Carries the phone's own name: shown as written, never as markup.
    backup_note = new QLabel(this);
    backup_note->setTextFormat(Qt::PlainText);
    backup_note->setText(QStringLiteral("Connect your iPhone or choose an existing backup"));
    backup_note->setObjectName(QStringLiteral("backupNote"));

    auto* brand_row = new QHBoxLayout;
    brand_row->setSpacing(8);
    brand_row->addWidget(logo);
    brand_row->addWidget(wordmark);
    brand_row->addStretch(1);

    auto* brand = new QVBoxLayout;
    brand->setSpacing(4);
    brand->addLayout(brand_row);
    brand->addWidget(subtitle);
    brand->addWidget(backup_note);

    // Example: a non-empty BUILD_REVISION gives "Rev <version>.<revision>", and an empty one drops
    // the dot and revision.
    QString revision_text = QStringLiteral("Rev ") + VERSION;
    if (!BUILD_REVISION.isEmpty()) {
        revision_text += QLatin1Char('.') + BUILD_REVISION;
    }
    revision = new QLabel(revision_text, this);
    revision->setObjectName(QStringLiteral("muted"));
    QFont small = revision->font();
    small.setPointSize(8);
    revision->setFont(small);

    theme_toggle = new QPushButton(this);
    theme_toggle->setObjectName(QStringLiteral("themeToggle"));
    theme_toggle->setFixedSize(56, 30);

    update_btn = secondary_button(QStringLiteral("Check for Updates"), this);
    guide_book_btn = secondary_button(QStringLiteral("Guide Book"), this);
    getting_started_btn = secondary_button(QStringLiteral("Getting Started"), this);

    auto* revision_row = new QHBoxLayout;
    revision_row->setSpacing(8);
    revision_row->addStretch(1);
    revision_row->addWidget(revision);
    revision_row->addWidget(theme_toggle);

    auto* update_row = new QHBoxLayout;
    update_row->addStretch(1);
    update_row->addWidget(update_btn);

    auto* help_row = new QHBoxLayout;
    help_row->setSpacing(8);
    help_row->addStretch(1);
    help_row->addWidget(guide_book_btn);
    help_row->addWidget(getting_started_btn);

    auto* utility = new QVBoxLayout;
    utility->setSpacing(6);
    utility->addLayout(revision_row);
    utility->addLayout(update_row);
    utility->addLayout(help_row);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addLayout(brand, 1);
    layout->addLayout(utility);

    // A Maximum vertical policy keeps the header from growing taller than its size hint when the
    // window has spare height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void HeaderBar::set_wordmark(const QString& asset) {
    const QPixmap image = load_asset(asset);
    if (!image.isNull()) {
        // The stylesheet of an earlier text fallback is removed as well, since setting a pixmap
        // does not clear it.
        wordmark->setText(QString());
        wordmark->setStyleSheet(QString());
        wordmark->setPixmap(fitted(image, 230, 50, devicePixelRatioF()));
        return;
    }
    // The fallback clears any earlier image, so the label shows only the application name in its
    // larger font.
    wordmark->setPixmap(QPixmap());
    wordmark->setText(APP_NAME);
    wordmark->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: 700;"));
}

} // namespace qb
