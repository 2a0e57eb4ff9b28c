/*
 * Builds the guide book's sections and topics as fixed rich-text pages, in the order the guide
 * tree lists them. guide_sections picks the wording for the running system once through
 * system_words and hands that set to every section that needs it; those sections splice the words
 * into their paragraphs. Most pages come from page(), a level-3 heading followed by a single
 * paragraph. The overview page is written out whole because it has several paragraphs.
 */
#include "ui/guide_topics.h"

namespace qb {
namespace {

QString page(const QString& heading, const QString& paragraph) {
    // Heading and paragraph go into the markup as given, with no escaping: page("A", "b") gives
    // "<h3>A</h3><p>b</p>". Callers may therefore pass tags such as <b>, and must escape any text
    // that could hold markup characters themselves.
    return QStringLiteral("<h3>") + heading + QStringLiteral("</h3><p>") + paragraph + QStringLiteral("</p>");
}

// Places and wording that differ between Windows and other systems.
struct SystemWords {
    // Named on the message-times page as the zone that displayed times use.
    QString pc_timezone;
    // Named as the program that opens the selected backup folder.
    QString file_manager;
    // Named as the place where the diagnostic logs are kept.
    QString diagnostics_place;
    // The sample root folder for the backup save location. It is the only word that is
    // HTML-escaped before use.
    QString example_root;
    // Named among the items that the support summary copies.
    QString os_state;
};

// One flag chooses every field: true gives the Windows wording and false the general wording. For
// example, example_root becomes a drive-letter path or a mount path.
SystemWords system_words(bool windows) {
    const QString pc_timezone = windows ? QStringLiteral("current Windows PC timezone")
                                        : QStringLiteral("current system timezone of this computer");
    const QString file_manager =
        windows ? QStringLiteral("File Explorer") : QStringLiteral("the file manager");
    const QString diagnostics_place = windows ? QStringLiteral("LocalAppData")
                                              : QStringLiteral("your local application-data folder "
                                                               "(~/.local/share)");
    const QString example_root =
        windows ? QStringLiteral("D:\\QBK Backups") : QStringLiteral("/media/backups/QBK Backups");
    const QString os_state =
        windows ? QStringLiteral("Windows state") : QStringLiteral("operating-system state");
    // The brace list must follow the field order of SystemWords, because aggregate initialisation
    // fills the fields in declaration order.
    return {pc_timezone, file_manager, diagnostics_place, example_root, os_state};
}

// The title is GUIDE_OVERVIEW_SECTION itself, the name build_tree compares against to open this
// section expanded when nothing is searched.
GuideSection overview_section() {
    return {GUIDE_OVERVIEW_SECTION,
            {{QStringLiteral("Overview"),
              QStringLiteral(
                  "<h3>How Quillbrook Works</h3>"
                  "<p><b>Tab 1 \u2014 Pre-Check:</b> confirms iPhone Backup Support, the Apple connection "
                  "service, Trust, and the USB connection are ready.</p>"
                  "<p><b>Tab 2 \u2014 Backup:</b> creates a new local iPhone backup and controls where "
                  "future backups are saved.</p>"
                  "<p><b>Tab 3 \u2014 Export:</b> selects an existing backup, builds the conversation "
                  "list, searches messages, manages local backups, and exports conversations.</p>"
                  "<p>The separate <b>Getting Started</b> window remains available from the main screen "
                  "for a quick first-use walkthrough.</p>")}}};
}

// Takes no system words, because none of its pages name a place or setting that differs by system.
GuideSection precheck_section() {
    return {
        QStringLiteral("Tab 1 \u2014 Pre-Check"),
        {{QStringLiteral("iPhone not detected"),
          page(
              QStringLiteral("iPhone Not Detected"),
              QStringLiteral("Connect the iPhone directly by USB, unlock it, and choose <b>Re-check</b>. Try "
                             "another data-capable cable or USB port if needed."))},
         {QStringLiteral("Trust or pairing"),
          page(QStringLiteral("Trust or Pairing"),
               QStringLiteral("Unlock the iPhone and tap <b>Trust</b>. If the prompt does not appear, use "
                              "<b>Fix Trust</b>, reconnect the phone, and approve Trust again."))},
         {QStringLiteral("USB speed"),
          page(QStringLiteral("USB Connection"),
               QStringLiteral("USB speed affects how long a backup takes, but a speed advisory does not "
                              "prevent backup. A direct USB port and data-capable cable are preferred."))},
         {QStringLiteral("Multiple iPhones"),
          page(QStringLiteral("Multiple iPhones"),
               QStringLiteral(
                   "Quillbrook 1.0 supports one iPhone at a time. Disconnect all but the iPhone you "
                   "want to back up, then choose <b>Re-check</b>."))}}};
}

// Only the save-location page uses a system word, the example root folder.
GuideSection backup_section(const SystemWords& words) {
    // Escaped with toHtmlEscaped before it is spliced into the <code> element, so a path holding &
    // or < shows as text.
    const QString& example_root = words.example_root;
    return {
        QStringLiteral("Tab 2 \u2014 Backup"),
        {{QStringLiteral("Backup will not start"),
          page(QStringLiteral("Backup Will Not Start"),
               QStringLiteral(
                   "Complete Pre-Check, keep the iPhone unlocked, verify free disk space, and retry. "
                   "Quillbrook performs a fresh connected-iPhone safety check when Start iPhone "
                   "Backup is clicked."))},
         {QStringLiteral("Backup stopped, canceled, or failed"),
          page(QStringLiteral("Backup Stopped, Canceled, or Failed"),
               QStringLiteral(
                   "Keep the cable connected, prevent the PC from sleeping, and unlock the iPhone if "
                   "requested. Canceled or failed partial backups are not offered for export. Use "
                   "Open Diagnostics if the problem continues."))},
         {QStringLiteral("Encryption and password"),
          page(QStringLiteral("Encryption and Password"),
               QStringLiteral(
                   "Encrypted backups require the existing local-backup password. Quillbrook cannot "
                   "recover or bypass it. The password is used only for the current session and is "
                   "not included in Support Info."))},
         {QStringLiteral("Backup Save Location"),
          page(QStringLiteral("Backup Save Location"),
               QStringLiteral(
                   "<b>Backup Save Location</b> controls only where future backups are saved. Choose "
                   "a root folder such as <code>") +
                   example_root.toHtmlEscaped() +
                   QStringLiteral("</code>. Do not choose an existing backup folder. Use Tab 3 to browse or "
                                  "select existing backups."))}}};
}

// The file-manager name and the timezone wording are spliced into two pages as they are, without
// escaping.
GuideSection export_section(const SystemWords& words) {
    const QString& pc_timezone = words.pc_timezone;
    const QString& file_manager = words.file_manager;
    // The delete page writes the menu path with &gt;, so a literal > appears instead of being read
    // as markup.
    return {
        QStringLiteral("Tab 3 \u2014 Export"),
        {{QStringLiteral("Find an existing backup"),
          page(QStringLiteral("Find an Existing Backup"),
               QStringLiteral(
                   "Choose <b>Find Existing Backups</b> or <b>Browse for Backup...</b> to select a "
                   "device-backup folder containing Manifest.db and Manifest.plist. <b>Open Selected "
                   "Backup Folder</b> opens the currently selected backup in ") +
                   file_manager + QStringLiteral("."))},
         {QStringLiteral("Build Conversation List"),
          page(QStringLiteral("Build Conversation List"),
               QStringLiteral(
                   "Confirm the correct backup is selected. For encrypted backups, enter the correct "
                   "password, then choose <b>Build Conversation List</b>. Search results and "
                   "conversation counts update after the list is built."))},
         {QStringLiteral("Export failed"),
          page(QStringLiteral("Export Failed"),
               QStringLiteral("Choose a writable destination with enough free space, shorten unusually long "
                              "folder names, and retry. Open Diagnostics if the failure continues."))},
         {QStringLiteral("Export folders"),
          page(QStringLiteral("Export Folders"),
               QStringLiteral("Quillbrook never overwrites a completed export. Exports are grouped by "
                              "conversation, and each export run gets its own timestamped folder inside the "
                              "conversation's folder, which makes the history of repeat exports easy to "
                              "browse."))},
         {QStringLiteral("Reduce Backup Size"),
          page(
              QStringLiteral("Reduce Backup Size"),
              QStringLiteral("Reduction creates a separate message-focused copy and always preserves the "
                             "original full backup. Verify the reduced backup before considering deletion of "
                             "the original."))},
         {QStringLiteral("Delete a local backup"),
          page(QStringLiteral("Delete a Local Backup"),
               QStringLiteral(
                   "Use <b>Selected Backup &gt; Delete Selected Backup</b> to permanently remove the "
                   "currently selected local backup from this PC. Quillbrook requires typed "
                   "<b>DELETE</b> confirmation. Nothing is deleted from the iPhone."))},
         {QStringLiteral("Message times and time zones"),
          page(
              QStringLiteral("Message Times and Time Zones"),
              QStringLiteral("Quillbrook reads the message's absolute timestamp and displays it using the ") +
                  pc_timezone +
                  QStringLiteral(
                      ". The export records the timezone and UTC offset used. Changing the PC "
                      "timezone changes displayed local clock time, not the underlying timestamp."))},
         {QStringLiteral("QBK Export Rules"),
          page(QStringLiteral("QBK Export Rules"),
               QStringLiteral(
                   "Use <b>Check for Updates</b> to check both Quillbrook and signed QBK Export Rules. "
                   "Tab 3 also checks export rules automatically when opened."))}}};
}

// Splices the data-folder place and the system-state wording into the diagnostics and support-info
// pages.
GuideSection support_section(const SystemWords& words) {
    const QString& diagnostics_place = words.diagnostics_place;
    const QString& os_state = words.os_state;
    return {QStringLiteral("Account & Support"),
            {{QStringLiteral("Diagnostics"),
              page(QStringLiteral("Diagnostics"),
                   QStringLiteral(
                       "Use <b>Open Diagnostics</b> to view recent Quillbrook technical logs stored under ") +
                       diagnostics_place +
                       QStringLiteral(". Diagnostics exclude message contents and backup passwords."))},
             {QStringLiteral("Copy Support Info"),
              page(QStringLiteral("Copy Support Info"),
                   QStringLiteral(
                       "<b>Copy Support Info</b> copies a sanitized technical summary such as Quillbrook "
                       "version, ") +
                       os_state +
                       QStringLiteral(", iPhone connection state, selected-backup state, and export-rules "
                                      "version."))}}};
}

} // namespace

// The returned order is the order of the guide tree: overview first, then the three workflow tabs,
// then support.
std::vector<GuideSection> guide_sections(bool windows) {
    // Computed once and shared by the three sections that splice system words in.
    const SystemWords words = system_words(windows);
    return {overview_section(), precheck_section(), backup_section(words), export_section(words),
            support_section(words)};
}

} // namespace qb
