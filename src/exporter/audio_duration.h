#pragma once

// How long an audio attachment plays, read from its file's own header: Core Audio (.caf, how iPhones
// record audio messages), MPEG-4 audio (.m4a), AMR (.amr) and WAVE (.wav). The file is outside input:
// only headers are read, every size is checked against the file, and an unknown or damaged file gives
// no duration rather than a wrong one.

#include <QIODevice>
#include <QString>
#include <optional>

namespace qb {

// Seconds, or absent when the file's format is not one of these or its header does not say.
std::optional<double> audio_duration_seconds(const QString& path);
std::optional<double> audio_duration_seconds(QIODevice& file);

// "0:07", "1:05", "1:02:03": whole seconds, rounded.
QString format_duration(double seconds);

} // namespace qb
