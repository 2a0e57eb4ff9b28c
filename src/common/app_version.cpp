/*
 * Returns the version that the build defines as QB_APP_VERSION.
 */
#include "common/app_version.h"

namespace qb {

QString app_version() {
    return QStringLiteral(QB_APP_VERSION);
}

} // namespace qb
