#pragma once

// What became of each attachment of one rendering, for the outputs written after the transcript (the
// JSON Lines file): looked up or not, where its package copy is, how long it plays.

#include <QString>
#include <optional>
#include <unordered_map>

namespace qb {

struct AttachmentOutcome {
    QString status;       // one of the attachment status values
    QString package_path; // "Attachments/ATT-0001_..." with a package, else empty
    QString sha256;       // of the package copy
    std::optional<qint64> package_bytes;
    std::optional<double> duration_seconds; // of an audio attachment whose header says it
};

// By attachment row id.
using AttachmentOutcomes = std::unordered_map<qint64, AttachmentOutcome>;

} // namespace qb
