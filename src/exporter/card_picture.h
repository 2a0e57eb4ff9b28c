#pragma once

// The picture a card shows (a link preview's image or icon, a handwritten message, an app's picture), as
// a browser displays it and no wider than CARD_PICTURE_MAX_WIDTH pixels: a JPEG or PNG wider than that
// is decoded and scaled down to a JPEG; a narrower one, or a GIF or WebP picture, is kept as it is (the
// page caps its width); a HEIC picture becomes a JPEG. The bytes come from the backup: their size and
// pixel count are checked before anything is decoded, and anything else gives no picture.

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

inline constexpr int CARD_PICTURE_MAX_WIDTH = 600;
// Larger files are not shown on a card.
inline constexpr qint64 CARD_PICTURE_MAX_BYTES = 32LL * 1024 * 1024;
// Larger pictures are not decoded.
inline constexpr qint64 CARD_PICTURE_MAX_PIXELS = 40'000'000;

struct CardPictureData {
    QByteArray bytes;
    QString mime_type;
};

// What the bytes are as a picture a browser shows ("image/png", ...), or empty.
QString sniff_picture_type(const QByteArray& bytes);

// The picture to put on the card, or absent when the bytes are not a picture that can be shown.
std::optional<CardPictureData> card_picture(const QByteArray& bytes);

} // namespace qb
