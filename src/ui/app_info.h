#pragma once

#include <QString>

namespace qb {

// Name given to the toolkit, shown in the window title and used as the text wordmark.
inline const QString APP_NAME = QStringLiteral("Quillbrook");
// The running version: window title, revision label, update and rules checks.
inline const QString VERSION = QStringLiteral("1.0.0");
// Appended to the revision label as "." + revision when not empty.
inline const QString BUILD_REVISION = QString();

} // namespace qb
