/*
 * Checks the HEIC decoding used by the exporter. decode_heic turns file bytes into an RGB picture,
 * turned as the file's orientation says and scaled to a requested long side, or gives no image and
 * a non-empty reason. decode_heic_file reads the bytes from disk and refuses oversize files first.
 * heic_jpeg_rendition wraps decoding into JPEG bytes, or no value. is_heic_attachment decides by
 * name or MIME type. Test pictures store red above blue, so probing fixed fractions of the result
 * shows which way it was turned.
 */
#include "exporter/heic_picture.h"
#include "support/fixtures/picture_builder.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::BLUE;
using test::GREEN;
using test::HeicSpec;
using test::RED;
using test::Rgb;

// Where to look in the decoded picture, as a share of its width and height, and what colour to find.
struct Probe {
    // Fractions from 0 to 1, so the same probe works whatever size the decoded picture ends up.
    double x;
    double y;
    Rgb colour;
};

Rgb probe(const RgbImage& image, const Probe& at) {
    // Fractions are truncated to pixel indices. For a 48-pixel-wide picture, x = 0.9 gives 43.2,
    // so column 43. Probes stay below 1.0 so the index stays inside the image.
    return test::pixel(image, static_cast<int>(at.x * image.width), static_cast<int>(at.y * image.height));
}

TEST(DecodeHeic, ShowsThePrimaryPictureTurnedAsTheFileSays) {
    const struct {
        const char* name;
        HeicSpec spec;
        // The longest side the result may have. 1600 leaves the 64 × 48 fixture at full size,
        // while 32 halves it to 32 × 24.
        int max_long_side;
        int width;
        int height;
        std::vector<Probe> probes;
    } cases[] = {
        {"upright", HeicSpec{}, 1600, 64, 48, {{0.5, 0.1, RED}, {0.5, 0.9, BLUE}}},
        // Stored red above blue; turned a quarter clockwise the red half is on the right.
        {"quarter turn", HeicSpec{.orientation = 6}, 1600, 48, 64, {{0.9, 0.5, RED}, {0.1, 0.5, BLUE}}},
        {"half turn", HeicSpec{.orientation = 3}, 1600, 64, 48, {{0.5, 0.1, BLUE}, {0.5, 0.9, RED}}},
        {"scaled to the long side", HeicSpec{}, 32, 32, 24, {{0.5, 0.1, RED}, {0.5, 0.9, BLUE}}},
        // The file's first image is green; the one it names as primary is the photo.
        {"two images", HeicSpec{.more_images = {GREEN}}, 1600, 64, 48, {{0.5, 0.1, RED}, {0.5, 0.9, BLUE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeicPicture picture = decode_heic(test::make_heic(c.spec), c.max_long_side);
        // ASSERT ends the whole test when there is no image, because the lines below dereference
        // it; the reason is printed to explain the miss.
        ASSERT_TRUE(picture.image) << picture.failure.toStdString();
        EXPECT_TRUE(picture.failure.isEmpty());
        EXPECT_EQ(picture.image->width, c.width);
        EXPECT_EQ(picture.image->height, c.height);
        for (const Probe& at : c.probes) {
            const Rgb found = probe(*picture.image, at);
            // Colours are compared with near rather than exact equality, and the found components
            // are printed on a miss.
            EXPECT_TRUE(test::near(found, at.colour))
                << "at " << at.x << "," << at.y << ": " << found.r << " " << found.g << " " << found.b;
        }
    }
}

TEST(DecodeHeic, AnythingElseIsNotShownAndSaysWhy) {
    // One 128 × 96 photo is the source of the truncated and restated cases, so each failure comes
    // from the single change made to it.
    const QByteArray photo = test::make_heic(HeicSpec{.width = 128, .height = 96, .photo_like = true});
    const struct {
        const char* name;
        QByteArray bytes;
        const char* failure; // part of the reason given
    } cases[] = {
        {"empty", QByteArray(), "empty"},
        {"cut off halfway", photo.left(photo.size() / 2), "not a HEIC or HEIF picture"},
        {"cut off near the end", photo.left(photo.size() - 20), "not a HEIC or HEIF picture"},
        {"a JPEG", test::make_jpeg(8, 8), "not a HEIC or HEIF picture"},
        {"noise", QByteArray(4096, '\x5a'), "not a HEIC or HEIF picture"},
        // A header that claims a picture far larger than any camera makes is refused before decoding:
        // libheif refuses the side, our limit the pixel count.
        {"50,000 x 50,000 pixels", test::with_stated_size(photo, 50000, 50000), "not a HEIC or HEIF picture"},
        {"10,000 x 10,000 pixels", test::with_stated_size(photo, 10000, 10000),
         "The picture has 10000 \u00d7 10000 pixels, more than the 50 million a picture may have."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeicPicture picture = decode_heic(c.bytes, 1600);
        EXPECT_FALSE(picture.image);
        EXPECT_FALSE(picture.failure.isEmpty());
        // Only part of the reason is checked. The 10000 case is 100 million pixels against a 50
        // million limit, so it passes libheif and is refused by the pixel count.
        EXPECT_TRUE(picture.failure.contains(QString::fromUtf8(c.failure))) << picture.failure.toStdString();
    }
}

TEST(DecodeHeicFile, ReadsTheFileWithinTheSizeLimit) {
    test::TempHome home;
    const QString photo = home.file(QStringLiteral("IMG_0001.HEIC"));
    test::write_file(photo, test::make_heic(HeicSpec{}));
    const HeicPicture picture = decode_heic_file(photo, 1600);
    ASSERT_TRUE(picture.image) << picture.failure.toStdString();
    EXPECT_EQ(picture.image->width, 64);

    // A missing path fails at opening, before any size check or decoding.
    EXPECT_TRUE(decode_heic_file(home.file(QStringLiteral("missing.heic")), 1600)
                    .failure.startsWith(QStringLiteral("The file could not be opened")));
    // A file over the limit is refused by its size alone (a sparse file: nothing is written or read).
    const QString huge = home.file(QStringLiteral("huge.heic"));
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over HEIC_MAX_FILE_BYTES is the smallest size that must be refused.
    ASSERT_TRUE(file.resize(HEIC_MAX_FILE_BYTES + 1));
    file.close();
    EXPECT_EQ(decode_heic_file(huge, 1600).failure,
              QStringLiteral("The file is larger than the 64 MB a picture may have."));
}

TEST(HeicJpegRendition, PageSizedJpegOfTheTurnedPhoto) {
    test::TempHome home;
    const QString photo = home.file(QStringLiteral("IMG_0002.HEIC"));
    test::write_file(photo, test::make_heic(HeicSpec{.width = 1700, .height = 400, .orientation = 6}));
    // The rendition takes a path and returns JPEG bytes, or no value when the file cannot be
    // decoded.
    const std::optional<QByteArray> jpeg = heic_jpeg_rendition(photo);
    ASSERT_TRUE(jpeg);
    const RgbImage shown = test::decode_jpeg(*jpeg);
    EXPECT_EQ(shown.width, 376); // 400 * 1600 / 1700
    // Orientation 6 turns the stored 1700 × 400 into 400 × 1700, and the long side is brought down
    // to 1600.
    EXPECT_EQ(shown.height, 1600);
    // Red was on top before turning, so it now fills the right half. x = 300 and x = 70 lie on
    // either side of the middle at 188.
    EXPECT_TRUE(test::near(test::pixel(shown, 300, 800), RED));
    EXPECT_TRUE(test::near(test::pixel(shown, 70, 800), BLUE));

    // The same path is overwritten with text, so the failure comes from the content and not from a
    // missing file.
    test::write_file(photo, "not a photo");
    EXPECT_FALSE(heic_jpeg_rendition(photo));
}

TEST(IsHeicAttachment, ByExtensionOrType) {
    const struct {
        const char* name;
        const char* type;
        bool heic;
    } cases[] = {
        {"IMG_0001.HEIC", "", true},
        {"/tmp/x/photo.heif", "", true},
        {"IMG_0001.JPG", "image/heic", true},
        {"clip", " Image/HEIF-Sequence ", true},
        {"IMG_0001.JPG", "image/jpeg", false},
        {"IMG_0001.HEIC.jpg", "", false},
        {"heic", "", false},
        {"a.heics", "image/png", false},
    };
    for (const auto& c : cases) {
        // Extensions match in any case. Types are trimmed, matched in any case, and include HEIF
        // sequences. Only the last extension counts, so IMG_0001.HEIC.jpg is not HEIC. A bare name
        // heic has no extension, and a.heics with image/png matches neither rule.
        EXPECT_EQ(is_heic_attachment(QString::fromUtf8(c.name), QString::fromUtf8(c.type)), c.heic)
            << c.name << " / " << c.type;
    }
}

} // namespace
} // namespace qb
