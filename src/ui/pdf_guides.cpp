/*
 * Opens a guide PDF that ships with the program in the desktop's viewer, and shows a warning that
 * names the guide when the file is missing or the desktop cannot open it.
 */
#include "ui/pdf_guides.h"

#include "common/assets.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"

#include <QFileInfo>

namespace qb {

void open_pdf_guide(QWidget* parent, const QString& asset, const QString& name, bool windows) {
    const QString path = resource_path(asset);
    // The file is checked first, so a missing guide gets its own message instead of the general
    // open failure below.
    if (!QFileInfo(path).isFile()) {
        dialogs::warn(parent, QStringLiteral("Guide not found"),
                      name + QStringLiteral(" could not be found in this installation."));
        return;
    }
    if (!desktop::open_path(path)) {
        // Only this second warning depends on the system: with windows false it reads "Your system
        // could not open the iTunes Guide. ...".
        const QString system = windows ? QStringLiteral("Windows") : QStringLiteral("Your system");
        dialogs::warn(parent, QStringLiteral("Unable to open guide"),
                      system + QStringLiteral(" could not open the ") + name +
                          QStringLiteral(". Please make sure a PDF viewer is installed."));
    }
}

} // namespace qb
