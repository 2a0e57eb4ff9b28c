#pragma once

#include <QString>

namespace qb {

// One sentence that ends in the system's reason for a failure: "Could not write x: Read-only file
// system." The system's texts come without a full stop, so the sentence gets one (never two); an empty
// reason leaves the lead alone as the sentence.
QString with_reason(const QString& lead, const QString& reason);

} // namespace qb
