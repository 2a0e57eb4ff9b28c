#pragma once

#include "compat/rules_update.h"
#include "ui/core/job_slot.h"
#include "update/package_handover.h"
#include "update/update_manifest.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace qb {

struct ExportServices;
class MainWindow;
class Shell;
struct UpdateServices;

// What the combined check hands back: the application update and the rules check.
struct CombinedUpdateResult {
    UpdateInfo app;
    RulesUpdateResult rules;
};

// The two online checks in front of the user: a quiet application-update check shortly after start-up
// at most once a week, "Check for Updates" in the header (the application and the QBK Export Rules
// together), the result dialogs, and the download of a verified installer that is then handed on. The
// job slots and the header button live on the window; this unit drives them.
class UpdateChecks : public QObject {
    Q_OBJECT
public:
    UpdateChecks(MainWindow& window, const UpdateServices& services, const ExportServices& rules);

    // Seconds between automatic checks.
    static constexpr qint64 AUTO_CHECK_INTERVAL_SECS = 604800;

    // The automatic check: runs only when none runs and the last successful check is a week old.
    void _auto_check_app_updates();
    // The quiet application-update check behind it (no status text, the button unchanged).
    void check_app_updates();
    // "Check for Updates": the application and the rules, then one result box.
    void check_all_updates();
    // "Download & Install": fetches and verifies the installer, then offers to start it.
    void _download_and_install_update(const UpdateInfo& info);

    // The dialog after an automatic check found an update.
    void _show_update_dialog(const UpdateInfo& info);

private:
    void _write_last_update_check();
    void _set_button_idle();
    void _check_finished();
    void _combined_done(const CombinedUpdateResult& result);
    void _combined_failed(const QString& text);
    void _install_done(const UpdateInfo& info, const QString& installer, const PackageHandover& handover);
    void _show_manual_install(const UpdateInfo& info, const QString& installer,
                              const PackageHandover& handover);
    void _install_failed(const QString& text);

    MainWindow& window_;
    Shell& shell_;
    const UpdateServices& services_;
    // The rules check runs with the application check.
    const ExportServices& rules_;
    JobSlot check_job_;
    JobSlot install_job_;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::UpdateInfo)
Q_DECLARE_METATYPE(qb::CombinedUpdateResult)
