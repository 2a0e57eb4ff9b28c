#pragma once

#include "common/app_version.h"

#include <QString>

namespace qb {

// Name given to the toolkit, shown in the window title and used as the text wordmark.
inline const QString APP_NAME = QStringLiteral("Quillbrook");
// The running version: window title, revision label, update and rules checks. The build's own.
inline const QString VERSION = app_version();
// Appended to the revision label as "." + revision when not empty.
inline const QString BUILD_REVISION = QString();

} // namespace qb
