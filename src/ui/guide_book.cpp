/*
 * Shows the guide book dialog. The search box filters the given sections into a tree of section
 * and topic items, and the current topic's page appears in the text browser. Each rebuild of the
 * tree also refills the key-to-page table that topic items look up, so a page is reached only
 * through an item that is on show. The navigation buttons close the dialog first and then emit a
 * signal for the window to act on.
 */
#include "ui/guide_book.h"

#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qb {
namespace {

// Topic items carry their "section::topic" key in this role and section items carry none, which is
// how show_topic tells the two apart.
constexpr int KEY_ROLE = Qt::UserRole;
// Shown when the search leaves no topic at all; NO_PAGE below is used when an item's key has no
// entry in the page table.
const QString NO_MATCHES = QStringLiteral("<p>No matching topics.</p>");
const QString NO_PAGE = QStringLiteral("<p>No matching topic.</p>");

} // namespace

GuideBookDialog::GuideBookDialog(std::vector<GuideSection> sections, QWidget* parent)
    : QDialog(parent), sections_(std::move(sections)) {
    setWindowTitle(QStringLiteral("Quillbrook Guide Book"));
    setModal(true);
    resize(850, 580);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Guide Book"), this);
    // The application sheet sets a font size on every widget, so the heading's own goes in a sheet too.
    heading->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 800;"));
    layout->addWidget(heading);

    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Search guide topics..."));
    search->setClearButtonEnabled(true);
    layout->addWidget(search);

    auto* body = new QHBoxLayout;
    body->setSpacing(10);
    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setMinimumWidth(255);
    viewer = new QTextBrowser(this);
    viewer->setOpenExternalLinks(true);
    body->addWidget(tree, 1);
    body->addWidget(viewer, 2);
    layout->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    precheck_btn = widgets::button(QStringLiteral("Go to Pre-Check"), this);
    backup_btn = widgets::button(QStringLiteral("Go to Backup"), this);
    export_btn = widgets::button(QStringLiteral("Go to Export"), this);
    diagnostics_btn = widgets::button(QStringLiteral("Open Diagnostics"), this);
    copy_support_btn = widgets::button(QStringLiteral("Copy Support Info"), this, false);
    close_btn = widgets::button(QStringLiteral("Close"), this);
    // Auto-default is turned off for these, so a focused one does not become the default button
    // that Enter presses; Close is left as it is.
    for (QPushButton* button : {precheck_btn, backup_btn, export_btn, diagnostics_btn, copy_support_btn}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    // accept() runs before the signal, so the window gets the page request after the dialog has
    // closed.
    const auto go_to = [this](WorkflowPage page) {
        accept();
        emit go_to_page(page);
    };
    connect(precheck_btn, &QPushButton::clicked, this, [go_to] { go_to(WorkflowPage::Precheck); });
    connect(backup_btn, &QPushButton::clicked, this, [go_to] { go_to(WorkflowPage::Backup); });
    connect(export_btn, &QPushButton::clicked, this, [go_to] { go_to(WorkflowPage::Export); });
    connect(diagnostics_btn, &QPushButton::clicked, this, &GuideBookDialog::open_diagnostics);
    connect(copy_support_btn, &QPushButton::clicked, this, &GuideBookDialog::copy_support_info);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);

    connect(search, &QLineEdit::textChanged, this, &GuideBookDialog::build_tree);
    // A click may open or close a section, while moving the current item by keyboard only shows
    // pages.
    connect(tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { show_topic(item, true); });
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { show_topic(item, false); });

    // An empty search text keeps every topic, so the dialog opens with the full tree.
    build_tree(QString());
}

void GuideBookDialog::build_tree(const QString& text) {
    // Example: "  USB " becomes "usb", and an empty needle keeps every topic.
    const QString needle = text.trimmed().toLower();
    {
        // Clearing under a blocker keeps currentItemChanged from reaching show_topic while the old
        // items are deleted.
        const QSignalBlocker blocker(tree);
        tree->clear();
    }
    pages_.clear();

    QTreeWidgetItem* first = nullptr;
    for (const GuideSection& section : sections_) {
        std::vector<const GuideTopic*> matches;
        for (const GuideTopic& topic : section.topics) {
            // The section title, topic title and the page's rich text are searched together. A
            // word in a section title therefore keeps all its topics, and text inside the markup
            // can match too.
            const QString haystack =
                (section.title + QLatin1Char(' ') + topic.title + QLatin1Char(' ') + topic.page).toLower();
            if (needle.isEmpty() || haystack.contains(needle)) {
                matches.push_back(&topic);
            }
        }
        if (matches.empty()) {
            continue;
        }
        auto* section_item = new QTreeWidgetItem(tree, {section.title});
        // The item is enabled but cannot be selected, so a section heading is not picked the way a
        // topic is.
        section_item->setFlags(Qt::ItemIsEnabled);
        QFont bold = section_item->font(0);
        bold.setBold(true);
        section_item->setFont(0, bold);
        for (const GuideTopic* topic : matches) {
            const QString key = section.title + QStringLiteral("::") + topic->title;
            // A second topic with the same section and title replaces the first one's page in the
            // table.
            pages_.insert(key, topic->page);
            auto* item = new QTreeWidgetItem(section_item, {topic->title});
            item->setData(0, KEY_ROLE, key);
            if (first == nullptr) {
                first = item;
            }
        }
        section_item->setExpanded(!needle.isEmpty() || section.title == GUIDE_OVERVIEW_SECTION);
    }

    if (first != nullptr) {
        tree->setCurrentItem(first);
        // setCurrentItem does not signal when the new tree's first item is already current.
        show_topic(first, false);
    } else {
        viewer->setHtml(NO_MATCHES);
    }
}

void GuideBookDialog::show_topic(QTreeWidgetItem* item, bool toggle_section) {
    // currentItemChanged can report a null current item, and there is nothing to show then.
    if (item == nullptr) {
        return;
    }
    const QVariant key = item->data(0, KEY_ROLE);
    if (!key.isValid()) {
        // A section title opens or closes on a click and leaves the page as it is.
        if (toggle_section && item->childCount() > 0) {
            item->setExpanded(!item->isExpanded());
        }
        return;
    }
    // A key missing from the table shows NO_PAGE rather than leaving the previous page in place.
    const auto page = pages_.constFind(key.toString());
    viewer->setHtml(page != pages_.constEnd() ? *page : NO_PAGE);
}

} // namespace qb
