#pragma once

#include "ui/guide_topics.h"
#include "ui/shell/shell.h"

#include <QDialog>
#include <QHash>

class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

// The guide book: a searchable tree of troubleshooting topics beside the page of the current one, and
// a row of buttons that jump to a workflow page, open the diagnostics or copy the support summary. The
// dialog only asks for those actions through its signals; the window carries them out.
class GuideBookDialog : public QDialog {
    Q_OBJECT
public:
    GuideBookDialog(std::vector<GuideSection> sections, QWidget* parent = nullptr);

    // Rebuilds the tree for a search text: sections without a matching topic are left out, every
    // section is expanded while searching (only the overview when not), the first match is shown.
    void build_tree(const QString& search);

    QLineEdit* search = nullptr;
    QTreeWidget* tree = nullptr;
    QTextBrowser* viewer = nullptr;
    QPushButton* precheck_btn = nullptr;
    QPushButton* backup_btn = nullptr;
    QPushButton* export_btn = nullptr;
    QPushButton* diagnostics_btn = nullptr;
    QPushButton* copy_support_btn = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    // "Go to Pre-Check", "Go to Backup", "Go to Export", after the dialog has closed.
    void go_to_page(qb::WorkflowPage page);
    void open_diagnostics();
    void copy_support_info();

private:
    void show_topic(QTreeWidgetItem* item, bool toggle_section);

    std::vector<GuideSection> sections_;
    QHash<QString, QString> pages_; // topic key ("section::topic") -> page
};

} // namespace qb
