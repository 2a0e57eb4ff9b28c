#pragma once

#include <QString>

namespace qb {

// Free bytes on the volume holding the path ("~" expanded); a path that does not exist yet is
// answered by its nearest existing parent. Throws Error when the volume cannot be queried.
qint64 free_space_bytes(const QString& path);

} // namespace qb
