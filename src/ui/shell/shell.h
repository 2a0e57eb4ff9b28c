#pragma once

#include <QString>

class QSettings;
class QWidget;

namespace qb {

// The three workflow pages, in the order of their tabs.
enum class WorkflowPage { Precheck = 0, Backup = 1, Export = 2 };

// What the tab of the Export page says about it.
enum class ExportTabHint {
    ChooseBackup, // a backup has been chosen: the list can be built
    ListReady,    // a conversation list is loaded
};

// What a feature of the window may ask of the window itself: the status line, the error dialog, going to
// a page and the state of the tabs, the settings store, and the parent of its dialogs. The main window is
// the one implementation; features hold this and never the window.
class Shell {
public:
    virtual ~Shell() = default;

    // The footer status line: the newest progress or outcome text stays until the next one.
    virtual void show_status(const QString& text) = 0;
    // The standard error dialog: the text up to its first blank line up front, the rest behind
    // "Show Details...".
    virtual void show_error(const QString& title, const QString& error) = 0;

    // Makes a page current; the tab bar follows and the page's arrival rules run.
    virtual void go_to_page(WorkflowPage page) = 0;
    virtual WorkflowPage current_page() const = 0;
    // The Backup tab opens only once all three Pre-Check items are ready.
    virtual void set_backup_tab_unlocked(bool unlocked) = 0;
    // Enables the Export tab with the tooltip for that state.
    virtual void set_export_tab_ready(ExportTabHint hint) = 0;
    // The line under the brand that names the connected phone.
    virtual void show_device_note(const QString& text) = 0;

    // The settings store.
    virtual QSettings& settings() = 0;
    // "Light" or "Dark": the look in use.
    virtual QString theme() const = 0;
    // The window that dialogs and message boxes belong to.
    virtual QWidget* dialog_parent() = 0;
};

} // namespace qb
