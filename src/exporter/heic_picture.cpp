/*
 * Decodes HEIC and HEIF photos with libheif into an RgbImage scaled to a requested long side, and
 * recognises such attachments by name or type. decode_heic checks the bytes, sets a side limit,
 * reads the file, checks the pixel count from the primary handle before decoding, decodes to
 * interleaved RGB and checks the plane before scaling. decode_heic_file reads a file within the
 * size limit and hands the bytes to decode_heic. heic_jpeg_rendition chains that with encode_jpeg.
 * Every failure returns a HeicPicture without an image and with one sentence of reason.
 */
#include "exporter/heic_picture.h"

#include <QFile>
#include <QFileInfo>
#include <libheif/heif.h>
#include <memory>

namespace qb {

namespace {

// Neither side of any image in a file may be longer; libheif refuses such a file as it reads it, so
// that no thumbnail, alpha or depth image can claim more either.
constexpr int MAX_SIDE = 32768;

// Deleters for the libheif objects, so each one is freed on every early return below without
// explicit cleanup.
struct FreeContext {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct ReleaseHandle {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ReleaseImage {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct FreeOptions {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// A result without an image, which callers read as "could not be shown", carrying the reason.
HeicPicture not_shown(const QString& failure) {
    HeicPicture picture;
    picture.failure = failure;
    return picture;
}

// libheif's message may be null or blank, so such errors read as "unknown error" inside the
// parentheses of the failure texts.
QString reason(const heif_error& error) {
    const QString text = QString::fromUtf8(error.message != nullptr ? error.message : "").trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The limit in whole megabytes: 64 × 1024 × 1024 bytes divided by 1024 × 1024 gives "64 MB".
HeicPicture too_large_file() {
    return not_shown(QStringLiteral("The file is larger than the %1 MB a picture may have.")
                         .arg(HEIC_MAX_FILE_BYTES / (1024 * 1024)));
}

} // namespace

HeicPicture decode_heic(const QByteArray& bytes, int max_long_side) {
    if (bytes.isEmpty()) {
        return not_shown(QStringLiteral("The file is empty."));
    }
    if (bytes.size() > HEIC_MAX_FILE_BYTES) {
        return too_large_file();
    }
    const std::unique_ptr<heif_context, FreeContext> context(heif_context_alloc());
    if (!context) {
        return not_shown(QStringLiteral("The picture decoder could not be started."));
    }
    // Set before the read so the limit applies while libheif parses the file, not afterwards.
    heif_context_set_maximum_image_size_limit(context.get(), MAX_SIDE);
    // The bytes outlive the context, so libheif may read them where they are.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                  static_cast<size_t>(bytes.size()), nullptr);
    if (error.code != heif_error_Ok) {
        return not_shown(QStringLiteral("The file is not a HEIC or HEIF picture that can be read (%1).")
                             .arg(reason(error)));
    }
    heif_image_handle* raw_handle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
    // Wrapped at once so a handle is released even when an error is reported alongside it.
    const std::unique_ptr<heif_image_handle, ReleaseHandle> handle(raw_handle);
    if (error.code != heif_error_Ok || !handle) {
        return not_shown(QStringLiteral("The file holds no picture to show (%1).").arg(reason(error)));
    }
    // Held as qint64 so the product below is computed in 64 bits: a 48-megapixel photo of 8064 ×
    // 6048 gives 48,771,072, under the 50,000,000 limit.
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        return not_shown(QStringLiteral("The picture has no size."));
    }
    if (width * height > HEIC_MAX_PIXELS) {
        return not_shown(
            QStringLiteral("The picture has %1 \u00d7 %2 pixels, more than the %3 million a picture "
                           "may have.")
                .arg(width)
                .arg(height)
                .arg(HEIC_MAX_PIXELS / 1000000));
    }

    // Which fields the options struct has depends on its version, so the fields beyond the first
    // version are set only when that version shows they exist.
    const std::unique_ptr<heif_decoding_options, FreeOptions> options(heif_decoding_options_alloc());
    if (!options) {
        return not_shown(QStringLiteral("The picture decoder could not be started."));
    }
    // Turns and mirrors are applied (the default). A damaged stream is an error rather than a picture
    // patched up with grey: a transcript never shows a photo other than the one that was sent.
    options->ignore_transformations = 0;
    if (options->version >= 2) {
        options->convert_hdr_to_8bit = 1;
    }
    if (options->version >= 3) {
        options->strict_decoding = 1;
    }
    heif_image* raw_image = nullptr;
    error = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                              options.get());
    const std::unique_ptr<heif_image, ReleaseImage> image(raw_image);
    if (error.code != heif_error_Ok || !image) {
        return not_shown(QStringLiteral("The picture could not be decoded (%1).").arg(reason(error)));
    }
    // The decoded plane is checked again rather than trusting the handle: it must be 24 bits, that
    // is 3 bytes, per pixel, and each row's stride must cover them, so a width of 1000 needs a
    // stride of at least 3000.
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int decoded_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decoded_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (pixels == nullptr || decoded_width <= 0 || decoded_height <= 0 ||
        static_cast<qint64>(decoded_width) * decoded_height > HEIC_MAX_PIXELS ||
        heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != 24 ||
        stride < decoded_width * 3) {
        return not_shown(QStringLiteral("The decoded picture is not in a form that can be shown."));
    }
    HeicPicture picture;
    picture.image = scale_rgb_to_fit(pixels, decoded_width, decoded_height, stride, max_long_side);
    // An empty pixel buffer from scaling counts as a failure, so no blank picture is returned.
    if (picture.image->pixels.isEmpty()) {
        return not_shown(QStringLiteral("The picture could not be scaled."));
    }
    return picture;
}

HeicPicture decode_heic_file(const QString& path, int max_long_side) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return not_shown(QStringLiteral("The file could not be opened (%1).").arg(file.errorString()));
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    const qint64 size = file.size();
    if (size > HEIC_MAX_FILE_BYTES) {
        return too_large_file();
    }
    // At most the size seen: a file that grows meanwhile is read cut off and then fails to decode.
    const QByteArray bytes = file.read(size);
    if (file.error() != QFileDevice::NoError) {
        return not_shown(QStringLiteral("The file could not be read (%1).").arg(file.errorString()));
    }
    return decode_heic(bytes, max_long_side);
}

// Uses the transcript's long side of 1600 pixels and JPEG quality 85. The failure text is dropped,
// so callers only learn that there is no rendition.
std::optional<QByteArray> heic_jpeg_rendition(const QString& path) {
    const HeicPicture picture = decode_heic_file(path, HEIC_RENDITION_LONG_SIDE);
    if (!picture.image) {
        return std::nullopt;
    }
    QByteArray jpeg = encode_jpeg(*picture.image, HEIC_RENDITION_QUALITY);
    if (jpeg.isEmpty()) {
        return std::nullopt;
    }
    return jpeg;
}

// The extension alone decides when it is heic or heif in any case, so "IMG_1.HEIC" counts whatever
// the type says. Otherwise the trimmed, lower-cased MIME type must be one of the four HEIC or HEIF
// types, including sequences.
bool is_heic_attachment(const QString& file_name, const QString& mime_type) {
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif")) {
        return true;
    }
    const QString type = mime_type.trimmed().toLower();
    return type == QLatin1String("image/heic") || type == QLatin1String("image/heif") ||
           type == QLatin1String("image/heic-sequence") || type == QLatin1String("image/heif-sequence");
}

} // namespace qb
