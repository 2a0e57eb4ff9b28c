#include "exporter/rgb_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

namespace qb {

namespace {

// Which source pixels make up each target pixel along one axis, and with what share.
struct AxisWeights {
    struct Span {
        int first = 0;   // first source pixel
        int count = 0;   // number of source pixels
        int weights = 0; // index of the first share in `shares`
    };
    std::vector<Span> spans;
    std::vector<float> shares;
};

// Target pixel i covers the source interval [i * s, (i + 1) * s) with s = source / target; each source
// pixel counts with the part of it that lies inside, so the shares of one target pixel add up to 1.
AxisWeights area_weights(int source, int target) {
    AxisWeights axis;
    axis.spans.reserve(static_cast<std::size_t>(target));
    axis.shares.reserve(static_cast<std::size_t>(source) + static_cast<std::size_t>(target) * 2);
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double begin = static_cast<double>(i) * source / target;
        const double end = static_cast<double>(i + 1) * source / target;
        const int first = std::clamp(static_cast<int>(std::floor(begin)), 0, source - 1);
        const int last = std::clamp(static_cast<int>(std::ceil(end)), first + 1, source);
        AxisWeights::Span span{first, last - first, static_cast<int>(axis.shares.size())};
        for (int s = first; s < last; ++s) {
            const double overlap = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
            axis.shares.push_back(static_cast<float>(std::max(overlap, 0.0) / step));
        }
        axis.spans.push_back(span);
    }
    return axis;
}

// One source row scaled to the target width.
void scale_row(const uchar* source, const AxisWeights& columns, std::vector<float>& out) {
    float* target = out.data();
    for (const AxisWeights::Span& span : columns.spans) {
        float r = 0;
        float g = 0;
        float b = 0;
        const uchar* pixel = source + static_cast<std::ptrdiff_t>(span.first) * 3;
        const float* share = columns.shares.data() + span.weights;
        for (int k = 0; k < span.count; ++k, pixel += 3) {
            r += share[k] * pixel[0];
            g += share[k] * pixel[1];
            b += share[k] * pixel[2];
        }
        *target++ = r;
        *target++ = g;
        *target++ = b;
    }
}

} // namespace

RgbImage scale_rgb_to_fit(const uchar* pixels, int width, int height, qsizetype stride, int max_long_side) {
    RgbImage result;
    if (pixels == nullptr || width <= 0 || height <= 0 || max_long_side <= 0 ||
        stride < static_cast<qsizetype>(width) * 3) {
        return result;
    }
    const int long_side = std::max(width, height);
    if (long_side <= max_long_side) {
        result.width = width;
        result.height = height;
        const qsizetype row_bytes = static_cast<qsizetype>(width) * 3;
        result.pixels.resize(row_bytes * height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(result.pixels.data() + row_bytes * y, pixels + stride * y,
                        static_cast<std::size_t>(row_bytes));
        }
        return result;
    }
    const double factor = static_cast<double>(max_long_side) / long_side;
    result.width = std::max(1, static_cast<int>(std::lround(width * factor)));
    result.height = std::max(1, static_cast<int>(std::lround(height * factor)));
    const AxisWeights columns = area_weights(width, result.width);
    const AxisWeights rows = area_weights(height, result.height);
    const std::size_t row_values = static_cast<std::size_t>(result.width) * 3;
    result.pixels.resize(static_cast<qsizetype>(row_values) * result.height);

    // Row by row: each source row is scaled across once (a row on the border of two target rows is kept
    // for the second) and added, with its share, to the target row it belongs to.
    std::vector<float> scaled(row_values);
    std::vector<float> sum(row_values);
    int scaled_row = -1;
    auto* out = reinterpret_cast<uchar*>(result.pixels.data());
    for (const AxisWeights::Span& span : rows.spans) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = 0; k < span.count; ++k) {
            const int y = span.first + k;
            if (y != scaled_row) {
                scale_row(pixels + stride * y, columns, scaled);
                scaled_row = y;
            }
            const float share = rows.shares[static_cast<std::size_t>(span.weights + k)];
            for (std::size_t i = 0; i < row_values; ++i) {
                sum[i] += share * scaled[i];
            }
        }
        for (std::size_t i = 0; i < row_values; ++i) {
            *out++ = static_cast<uchar>(std::clamp(std::lround(sum[i]), 0L, 255L));
        }
    }
    return result;
}

QByteArray encode_jpeg(const RgbImage& image, int quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<qsizetype>(image.width) * image.height * 3) {
        return {};
    }
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) {
        return {};
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle, reinterpret_cast<const unsigned char*>(image.pixels.constData()),
                                   image.width, image.width * 3, image.height, TJPF_RGB, &jpeg, &size,
                                   TJSAMP_420, std::clamp(quality, 1, 100), 0);
    QByteArray bytes;
    if (failed == 0 && jpeg != nullptr) {
        bytes = QByteArray(reinterpret_cast<const char*>(jpeg), static_cast<qsizetype>(size));
    }
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

} // namespace qb
