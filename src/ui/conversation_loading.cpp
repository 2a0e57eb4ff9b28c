#include "ui/conversation_loading.h"

#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/worker.h"
#include "workspace/workspace.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace qb {

ConversationLoading::ConversationLoading(MainWindow& window)
    : QObject(&window), window_(window), page_(*window.export_page) {}

void ConversationLoading::check_ios_rules(bool /*then_load*/) {}

bool ConversationLoading::load_busy() const {
    return window_.worker && window_.worker->isRunning();
}

void ConversationLoading::_invalidate_loaded_dataset(const QString& reason) {
    ++window_._load_generation;
    try {
        window_.conn.reset();
    } catch (...) {
    }
    cleanup_workspace(window_.work_dir);
    window_.work_dir.reset();
    window_.loaded_backup_identity.reset();
    page_.conversation_list->clear();
    page_.selected_conversation_label->setText(QStringLiteral("Select conversation from left window"));
    page_.backup_summary_label->setText(
        QStringLiteral("Backup summary appears after you select a conversation."));
    page_.review_candidates_btn->hide();
    if (!reason.isEmpty()) {
        window_.status->setText(reason);
    }
}

} // namespace qb
