#pragma once

// Small RGB pictures for the transcript: scaling a decoded photo down to the size a page shows, and
// writing it as JPEG, which every browser displays.

#include <QByteArray>
#include <QtGlobal>

namespace qb {

// 8-bit RGB, 3 bytes per pixel, rows top to bottom without padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

// The picture at pixels (rows of stride bytes) scaled so that its long side is at most max_long_side,
// keeping its proportions; each new pixel is the area-weighted average of the pixels it covers, which
// keeps fine detail from turning into noise. A picture that already fits is copied unchanged.
RgbImage scale_rgb_to_fit(const uchar* pixels, int width, int height, qsizetype stride, int max_long_side);

// The picture as a baseline JPEG of the given quality (1 to 100); empty when it cannot be encoded.
QByteArray encode_jpeg(const RgbImage& image, int quality);

} // namespace qb
