#pragma once

#include <QObject>
#include <QString>

namespace qb {

class ExportPage;
class MainWindow;

// Turns the selected backup into the conversation list of the Export page.
class ConversationLoading : public QObject {
    Q_OBJECT
public:
    explicit ConversationLoading(MainWindow& window);

    void check_ios_rules(bool then_load);
    // Whether a load runs or waits for the rules check.
    bool load_busy() const;
    // Drops the loaded conversation list; the reason goes to the status line when not empty.
    void _invalidate_loaded_dataset(const QString& reason = QStringLiteral("Backup selection changed."));

private:
    MainWindow& window_;
    ExportPage& page_;
};

} // namespace qb
