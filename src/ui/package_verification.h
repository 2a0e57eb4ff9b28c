#pragma once

#include "exporter/evidence_package.h"
#include "ui/core/job_slot.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace qb {

class MainWindow;
class Shell;

// "Verify Export Integrity": re-hashes an exported attachment package in the background (read-only),
// then shows the result with its report in a dialog that can save the report as a text file.
class PackageVerification : public QObject {
    Q_OBJECT
public:
    // button is "Verify Export Integrity": it starts the check and shows whether one runs. The folder
    // chooser starts at the folder destination_text names (the export destination field).
    PackageVerification(MainWindow& window, QPushButton* button, std::function<QString()> destination_text);

    // Asks for the package folder after a warning and starts the check; does nothing while one runs.
    void verify_legal_package();
    void _legal_verify_done(const AttachmentVerification& result);
    void _legal_verify_failed(const QString& text);
    void _legal_verify_finished();

    // The folder the report of a result is suggested in: "{folder name}_Verification_Report.txt" beside
    // the package folder (the verified package, else the chosen folder, else the home folder).
    QString _suggested_report_path(const AttachmentVerification& result) const;

    // The folder chosen for the running or the last check.
    std::optional<QString> package_folder;

private:
    // Writes the report; false (after telling the user) when that failed.
    bool save_report(QWidget* parent, const AttachmentVerification& result, const QString& report);

    MainWindow& window_;
    Shell& shell_;
    QPushButton* button_;
    std::function<QString()> destination_text_;
    JobSlot job_;
};

} // namespace qb

Q_DECLARE_METATYPE(std::shared_ptr<const qb::AttachmentVerification>)
