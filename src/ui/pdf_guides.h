#pragma once

#include <QString>

class QWidget;

namespace qb {

// The two PDF guides to backing up with Apple's own software, shipped under assets/guides.
inline const QString APPLE_DEVICES_GUIDE_ASSET =
    QStringLiteral("assets/guides/Apple_Devices_Backup_Guide.pdf");
inline const QString APPLE_DEVICES_GUIDE_NAME = QStringLiteral("Apple Devices Guide");
inline const QString ITUNES_GUIDE_ASSET = QStringLiteral("assets/guides/iTunes_Backup_Guide.pdf");
inline const QString ITUNES_GUIDE_NAME = QStringLiteral("iTunes Guide");

// Opens a shipped guide with the desktop's PDF viewer. A missing file or a desktop that cannot open it
// is told in a warning that names the guide; `windows` picks how the system is named in the latter.
void open_pdf_guide(QWidget* parent, const QString& asset, const QString& name, bool windows);

} // namespace qb
