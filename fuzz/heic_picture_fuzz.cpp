// Feeds arbitrary bytes to the HEIC picture decoder and scales and encodes whatever it returns: any input
// must end with a picture or a reason, within the size limits.
#include "exporter/heic_picture.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qb::HeicPicture picture = qb::decode_heic(bytes, 64);
    if (picture.image) {
        const qb::RgbImage& image = *picture.image;
        if (image.width <= 0 || image.height <= 0 || image.width > 64 || image.height > 64 ||
            image.pixels.size() != static_cast<qsizetype>(image.width) * image.height * 3) {
            std::abort();
        }
        (void)qb::encode_jpeg(image, 85);
    } else if (picture.failure.isEmpty()) {
        std::abort(); // no picture always says why
    }
    return 0;
}
