#pragma once

// Photos in the HEIC and HEIF formats, which iPhones take by default and browsers do not display,
// decoded into a small picture that a transcript or a preview can show. A photo from a backup is outside
// input: its file size and pixel count are checked before anything is decoded, and every failure gives
// "could not be shown" with the reason, never an exception. The photo itself is only read.

#include "exporter/rgb_image.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// Larger files are not decoded. iPhone photos are a few megabytes.
inline constexpr qint64 HEIC_MAX_FILE_BYTES = 64LL * 1024 * 1024;
// Larger pictures are not decoded; the 48-megapixel photos of recent iPhones fit, and decoding one of
// them takes about 250 MB while it lasts.
inline constexpr qint64 HEIC_MAX_PIXELS = 50'000'000;
// The picture a transcript shows: long side at most this many pixels, as JPEG of this quality.
inline constexpr int HEIC_RENDITION_LONG_SIDE = 1600;
inline constexpr int HEIC_RENDITION_QUALITY = 85;

struct HeicPicture {
    std::optional<RgbImage> image; // absent: the picture could not be shown
    QString failure;               // why not, one sentence
};

// The primary picture of a HEIC or HEIF file, turned the way the file says it is to be shown and scaled
// so that its long side is at most max_long_side. A damaged or cut-off file is not shown in part.
HeicPicture decode_heic(const QByteArray& bytes, int max_long_side);
HeicPicture decode_heic_file(const QString& path, int max_long_side);

// The picture a transcript shows for a HEIC or HEIF file, as JPEG; absent when it could not be shown.
std::optional<QByteArray> heic_jpeg_rendition(const QString& path);

// Whether an attachment is meant as a HEIC or HEIF picture, by its file name's extension or its type.
bool is_heic_attachment(const QString& file_name, const QString& mime_type);

} // namespace qb
