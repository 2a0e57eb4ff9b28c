#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace qb {

// Up to four numbers from a version text ("2.1b3" -> 2, 1, 3; none -> 0). Lists compare element-wise, and
// a proper prefix is lower, so 1.0 < 1.0.0.
std::vector<quint64> version_tuple(const QString& version);
// Negative, zero or positive as a is older than, the same as or newer than b.
int compare_versions(const QString& a, const QString& b);

} // namespace qb
