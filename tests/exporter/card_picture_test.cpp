#include "exporter/card_picture.h"
#include "support/fixtures/picture_builder.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(CardPicture, WidePicturesAreScaledNarrowOnesKept) {
    const QByteArray small_png = test::make_png(300, 200, test::RED);
    const QByteArray small_jpeg = test::make_jpeg(600, 100);
    const QByteArray gif("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* mime; // empty: no picture
        bool kept;        // the bytes are the original's
        int width = 0;    // of a made JPEG
        int height = 0;
    } cases[] = {
        {"narrow PNG", small_png, "image/png", true},
        {"JPEG exactly as wide as a card", small_jpeg, "image/jpeg", true},
        {"wide PNG", test::make_png(900, 600, test::BLUE), "image/jpeg", false, 600, 400},
        {"tall wide PNG", test::make_png(650, 1300, test::GREEN), "image/jpeg", false, 600, 1200},
        {"wide JPEG", test::make_jpeg(1200, 600), "image/jpeg", false, 600, 300},
        {"GIF, kept whatever its width", gif, "image/gif", true},
        {"HEIC photo", test::make_heic({.width = 64, .height = 48}), "image/jpeg", false, 64, 48},
        {"not a picture", QByteArray("hello world"), "", false},
        {"PNG signature without a header", QByteArray("\x89PNG\r\n\x1a\n", 8), "", false},
        {"empty", QByteArray(), "", false},
    };
    for (const auto& c : cases) {
        const auto picture = card_picture(c.bytes);
        ASSERT_EQ(picture.has_value(), *c.mime != '\0') << c.name;
        if (!picture) {
            continue;
        }
        EXPECT_EQ(picture->mime_type, QString::fromLatin1(c.mime)) << c.name;
        EXPECT_EQ(picture->bytes == c.bytes, c.kept) << c.name;
        if (c.width != 0) {
            const RgbImage decoded = test::decode_jpeg(picture->bytes);
            EXPECT_EQ(decoded.width, c.width) << c.name;
            EXPECT_EQ(decoded.height, c.height) << c.name;
        }
    }
}

// Transparent parts of a picture land on white, the card's background, not on black.
TEST(CardPicture, TransparencyBecomesWhite) {
    const auto picture = card_picture(test::make_png(900, 300, test::RED, 0));
    ASSERT_TRUE(picture.has_value());
    const RgbImage decoded = test::decode_jpeg(picture->bytes);
    ASSERT_EQ(decoded.width, 600);
    EXPECT_TRUE(test::near(test::pixel(decoded, 300, 100), test::Rgb{255, 255, 255}));
}

// A header that claims more pixels than a card picture may have is refused before anything is decoded.
TEST(CardPicture, OversizedPicturesAreRefused) {
    QByteArray png = test::make_png(700, 10, test::RED);
    // IHDR's width and height, big-endian, right behind the signature and the chunk's length and type.
    png[16] = 0x00;
    png[17] = 0x01;
    png[18] = 0x00;
    png[19] = 0x00; // 65,536 wide
    png[20] = 0x00;
    png[21] = 0x01;
    png[22] = 0x00;
    png[23] = 0x00; // and as tall
    EXPECT_FALSE(card_picture(png).has_value());
    EXPECT_FALSE(card_picture(QByteArray(CARD_PICTURE_MAX_BYTES + 1, '\xff')).has_value());
}

} // namespace
} // namespace qb
