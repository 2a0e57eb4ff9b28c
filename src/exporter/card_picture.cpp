/*
 * Prepares picture bytes for a card, keeping them unchanged when they already fit and otherwise
 * re-encoding them as JPEG. card_picture refuses empty input or input over CARD_PICTURE_MAX_BYTES,
 * then sniffs the format from the leading bytes. JPEG and PNG go to readers that check the pixel
 * count from the header before decoding and scale anything wider than CARD_PICTURE_MAX_WIDTH with
 * scale_rgb_to_fit. GIF and WebP pass through untouched, HEIC goes through decode_heic, and every
 * re-encoded result comes out of as_jpeg at JPEG_QUALITY.
 */
#include "exporter/card_picture.h"

#include "exporter/heic_picture.h"
#include "exporter/rgb_image.h"

#include <QtEndian>
#include <cmath>
#include <memory>
#include <png.h>
#include <turbojpeg.h>

namespace qb {
namespace {

constexpr int JPEG_QUALITY = 85;

const QString PNG = QStringLiteral("image/png");
const QString JPEG = QStringLiteral("image/jpeg");
const QString GIF = QStringLiteral("image/gif");
const QString WEBP = QStringLiteral("image/webp");
const QString HEIC = QStringLiteral("image/heic");

// The long side a picture of this size has once its width is at most the card's.
int long_side_for_card(int width, int height) {
    if (width <= CARD_PICTURE_MAX_WIDTH) {
        return std::max(width, height);
    }
    const double scaled_height = std::ceil(static_cast<double>(height) * CARD_PICTURE_MAX_WIDTH / width);
    return std::max(CARD_PICTURE_MAX_WIDTH, static_cast<int>(scaled_height));
}

bool size_allowed(qint64 width, qint64 height) {
    // The operands are 64-bit, so the product cannot overflow; zero or negative sizes are refused.
    return width > 0 && height > 0 && width * height <= CARD_PICTURE_MAX_PIXELS;
}

std::optional<CardPictureData> as_jpeg(const RgbImage& image) {
    const QByteArray jpeg = encode_jpeg(image, JPEG_QUALITY);
    // An empty encoding is taken as failure.
    if (jpeg.isEmpty()) {
        return std::nullopt;
    }
    return CardPictureData{jpeg, JPEG};
}

struct FreeTj {
    // Lets unique_ptr release the TurboJPEG handle on every return path.
    void operator()(void* handle) const { tjDestroy(handle); }
};

std::optional<CardPictureData> jpeg_for_card(const QByteArray& bytes) {
    const std::unique_ptr<void, FreeTj> tj(tjInitDecompress());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    // Only the header is read here, so an oversized picture is refused before any pixel buffer is
    // allocated.
    if (!tj || tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0 ||
        !size_allowed(width, height)) {
        return std::nullopt;
    }
    // A JPEG that already fits is returned byte for byte, with no re-encoding.
    if (width <= CARD_PICTURE_MAX_WIDTH) {
        return CardPictureData{bytes, JPEG};
    }
    // Three bytes per RGB pixel, with rows packed at a pitch of width × 3.
    QByteArray pixels(static_cast<qsizetype>(width) * height * 3, Qt::Uninitialized);
    if (tjDecompress2(tj.get(), data, size, reinterpret_cast<unsigned char*>(pixels.data()), width, width * 3,
                      height, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
        return std::nullopt;
    }
    return as_jpeg(scale_rgb_to_fit(reinterpret_cast<const uchar*>(pixels.constData()), width, height,
                                    static_cast<qsizetype>(width) * 3, long_side_for_card(width, height)));
}

std::optional<CardPictureData> png_for_card(const QByteArray& bytes) {
    // The header's size, read before anything is decoded.
    const qint64 width = qFromBigEndian<quint32>(bytes.constData() + 16);
    const qint64 height = qFromBigEndian<quint32>(bytes.constData() + 20);
    // sniff_picture_type reports PNG only for at least 24 bytes with IHDR at offset 12, so the
    // width at 16 and the height at 20 lie inside the buffer.
    if (!size_allowed(width, height)) {
        return std::nullopt;
    }
    if (width <= CARD_PICTURE_MAX_WIDTH) {
        return CardPictureData{bytes, PNG};
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.constData(), static_cast<size_t>(bytes.size())) == 0) {
        return std::nullopt;
    }
    // RGB output is three bytes a pixel, so the buffer and the pitch passed to scale_rgb_to_fit
    // match.
    image.format = PNG_FORMAT_RGB;
    // The size libpng reports is checked again, since that is the size that will be decoded.
    if (!size_allowed(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    QByteArray pixels(static_cast<qsizetype>(PNG_IMAGE_SIZE(image)), Qt::Uninitialized);
    // Transparent parts are laid on white, as the card's background is.
    const png_color white{255, 255, 255};
    if (png_image_finish_read(&image, &white, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    return as_jpeg(scale_rgb_to_fit(reinterpret_cast<const uchar*>(pixels.constData()), w, h,
                                    static_cast<qsizetype>(w) * 3, long_side_for_card(w, h)));
}

} // namespace

QString sniff_picture_type(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n") && bytes.size() >= 24 && bytes.mid(12, 4) == "IHDR") {
        return PNG;
    }
    if (bytes.startsWith("\xff\xd8\xff")) {
        return JPEG;
    }
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        return GIF;
    }
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        return WEBP;
    }
    // ISO base-media files carry "ftyp" at offset 4 with a brand after it. Only the HEIF-family
    // brands listed count, so MPEG-4 video is not taken as a picture.
    const QByteArray brand = bytes.mid(8, 4);
    if (bytes.mid(4, 4) == "ftyp" &&
        (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heif")) {
        return HEIC;
    }
    // Empty for anything unrecognised, which card_picture then refuses.
    return {};
}

std::optional<CardPictureData> card_picture(const QByteArray& bytes) {
    // The byte limit is checked before any sniffing or decoding.
    if (bytes.isEmpty() || bytes.size() > CARD_PICTURE_MAX_BYTES) {
        return std::nullopt;
    }
    const QString type = sniff_picture_type(bytes);
    if (type == JPEG) {
        return jpeg_for_card(bytes);
    }
    if (type == PNG) {
        return png_for_card(bytes);
    }
    // GIF and WebP are passed through with no pixel-size check or scaling.
    if (type == GIF || type == WEBP) {
        return CardPictureData{bytes, type};
    }
    if (type == HEIC) {
        // HEIC is decoded with the card width passed to decode_heic and is re-encoded as JPEG. If
        // no image comes back, there is no picture.
        const HeicPicture picture = decode_heic(bytes, CARD_PICTURE_MAX_WIDTH);
        return picture.image ? as_jpeg(*picture.image) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace qb
