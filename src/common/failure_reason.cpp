/*
 * Joins a lead and a system reason into one sentence, after removing the reason's trailing full
 * stops and spaces.
 */
#include "common/failure_reason.h"

namespace qb {

QString with_reason(const QString& lead, const QString& reason) {
    QString cause = reason.trimmed();
    while (cause.endsWith(u'.')) {
        cause = cause.chopped(1).trimmed();
    }
    if (cause.isEmpty()) {
        return lead + u'.';
    }
    return lead + QStringLiteral(": ") + cause + u'.';
}

} // namespace qb
