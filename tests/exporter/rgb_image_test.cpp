/*
 * Checks the RGB downscaler and the JPEG encoder the exporter uses for pictures. greys builds a
 * grey picture with any row stride, scale_rgb_to_fit shrinks it so its long side fits a limit, and
 * grey_rows reads the result back as one level per pixel, so each case compares plain integer
 * grids. The JPEG test encodes a two-colour image, decodes it with the fixture's decoder, and
 * checks that inconsistent input is refused.
 */
#include "exporter/rgb_image.h"
#include "support/fixtures/picture_builder.h"

#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

using test::Rgb;

// A picture of grey levels (r = g = b), rows of `stride` bytes.
std::vector<uchar> greys(const std::vector<std::vector<int>>& rows, int stride) {
    // Padding bytes are set to 0xEE, a level no case uses, so padding copied into the output would
    // show up as a wrong grey. Pixel (x, y) starts at y * stride + x * 3: with width 3 and padding
    // 5 the stride is 14, and pixel (1, 1) starts at byte 17.
    std::vector<uchar> pixels(static_cast<std::size_t>(stride) * rows.size(), 0xEE);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            for (int c = 0; c < 3; ++c) {
                pixels[y * static_cast<std::size_t>(stride) + x * 3 + static_cast<std::size_t>(c)] =
                    static_cast<uchar>(rows[y][x]);
            }
        }
    }
    return pixels;
}

std::vector<std::vector<int>> grey_rows(const RgbImage& image) {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < image.height; ++y) {
        rows.emplace_back();
        for (int x = 0; x < image.width; ++x) {
            const Rgb colour = test::pixel(image, x, y);
            // Every source pixel has three equal channels, so any difference means bytes of
            // neighbouring pixels or channels were mixed.
            EXPECT_TRUE(colour.r == colour.g && colour.g == colour.b) << "channels stay apart";
            rows.back().push_back(colour.r);
        }
    }
    return rows;
}

TEST(ScaleRgbToFit, AveragesTheAreaEachPixelCovers) {
    const struct {
        const char* name;
        std::vector<std::vector<int>> source;
        int stride_padding; // bytes after each row that are not part of the picture
        int max_long_side;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {"two by two blocks", {{0, 100, 10, 10}, {20, 40, 30, 250}}, 0, 2, {{40, 75}}},
        // Three pixels into two: each new pixel takes one whole pixel and half of the middle one.
        {"uneven factor", {{0, 90, 180}}, 0, 2, {{30, 150}}},
        {"already fits, padding dropped", {{1, 2, 3}, {4, 5, 6}}, 5, 3, {{1, 2, 3}, {4, 5, 6}}},
        {"tall picture", {{0}, {60}, {120}, {240}}, 2, 2, {{30}, {180}}},
        {"thin picture keeps one row", {{0, 10, 20, 30, 40, 50, 60, 70}}, 0, 4, {{5, 25, 45, 65}}},
    };
    // In the first case 4 by 2 shrinks to 2 by 1 and each new pixel averages a 2 by 2 block: (0 +
    // 100 + 20 + 40) / 4 = 40 and (10 + 10 + 30 + 250) / 4 = 75. In the uneven case each new pixel
    // covers 1.5 source pixels: (0 + 0.5 * 90) / 1.5 = 30. The thin case shows a height of 1 is
    // not rounded down to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = static_cast<int>(c.source.front().size());
        const int height = static_cast<int>(c.source.size());
        const int stride = width * 3 + c.stride_padding;
        const std::vector<uchar> pixels = greys(c.source, stride);
        const RgbImage scaled = scale_rgb_to_fit(pixels.data(), width, height, stride, c.max_long_side);
        EXPECT_EQ(scaled.width, static_cast<int>(c.expected.front().size()));
        EXPECT_EQ(scaled.height, static_cast<int>(c.expected.size()));
        // The result is tightly packed, three bytes a pixel with no row padding, whatever the
        // source stride.
        EXPECT_EQ(scaled.pixels.size(), static_cast<qsizetype>(scaled.width) * scaled.height * 3);
        EXPECT_EQ(grey_rows(scaled), c.expected);
    }
}

TEST(ScaleRgbToFit, ProportionsOfALargePictureAndNothingForNoPicture) {
    std::vector<uchar> pixels(static_cast<std::size_t>(806) * 3 * 604, 128);
    const RgbImage photo = scale_rgb_to_fit(pixels.data(), 806, 604, 806 * 3, 400);
    EXPECT_EQ(photo.width, 400);
    // 604 * 400 / 806 = 299.75, so the short side is rounded to the nearest pixel rather than
    // truncated.
    EXPECT_EQ(photo.height, 300); // 299.75
    EXPECT_EQ(test::pixel(photo, 399, 299).r, 128) << "a flat picture stays flat to the last pixel";
    const RgbImage portrait = scale_rgb_to_fit(pixels.data(), 604, 806, 604 * 3, 400);
    EXPECT_EQ(portrait.width, 300);
    EXPECT_EQ(portrait.height, 400);

    // Each call gets an empty image: no data, zero width, a stride of 11 shorter than 4 pixels * 3
    // bytes, and a long-side limit of 0.
    EXPECT_TRUE(scale_rgb_to_fit(nullptr, 4, 4, 12, 2).pixels.isEmpty());
    EXPECT_TRUE(scale_rgb_to_fit(pixels.data(), 0, 4, 12, 2).pixels.isEmpty());
    EXPECT_TRUE(scale_rgb_to_fit(pixels.data(), 4, 4, 11, 2).pixels.isEmpty()) << "rows shorter than wide";
    EXPECT_TRUE(scale_rgb_to_fit(pixels.data(), 4, 4, 12, 0).pixels.isEmpty());
}

TEST(EncodeJpeg, ReadsBackAsThePicture) {
    RgbImage image;
    image.width = 32;
    image.height = 16;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = y < 8 ? test::RED : test::BLUE;
            image.pixels.append(static_cast<char>(c.r))
                .append(static_cast<char>(c.g))
                .append(static_cast<char>(c.b));
        }
    }
    const QByteArray jpeg = encode_jpeg(image, 85);
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    const RgbImage back = test::decode_jpeg(jpeg);
    EXPECT_EQ(back.width, 32);
    EXPECT_EQ(back.height, 16);
    // JPEG is lossy, so colours are compared with a tolerance, and rows 2 and 13 are sampled well
    // away from the colour change at row 8.
    EXPECT_TRUE(test::near(test::pixel(back, 16, 2), test::RED));
    EXPECT_TRUE(test::near(test::pixel(back, 16, 13), test::BLUE));

    RgbImage short_pixels = image;
    short_pixels.pixels.chop(1);
    // A buffer one byte short of width * height * 3 gives an empty result, as does a default image
    // with no size.
    EXPECT_TRUE(encode_jpeg(short_pixels, 85).isEmpty());
    EXPECT_TRUE(encode_jpeg(RgbImage{}, 85).isEmpty());
}

} // namespace
} // namespace qb
