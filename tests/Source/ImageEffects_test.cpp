#include "ImageEffects.h"

#include <gtest/gtest.h>

namespace {

QImage rowOf(std::initializer_list<QRgb> pixels) {
    QImage image(static_cast<int>(pixels.size()), 1, QImage::Format_ARGB32_Premultiplied);
    int x = 0;
    for (QRgb p : pixels)
        image.setPixel(x++, 0, p);
    return image;
}

// A patterned picture: every pixel differs from its neighbours.
QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = 128 + (x * 7 + y * 3) % 128;
            image.setPixel(x, y, qRgba((x * 37) % a, (y * 53) % a, ((x + y) * 11) % a, a));
        }
    return image;
}

} // namespace

TEST(ImageEffects, BlurFactorsByRadius) {
    const struct { int radius; int factor; } cases[] = {
        {-3, 16}, {0, 16}, {1, 14}, {2, 10}, {3, 8}, {4, 6}, {5, 5}, {6, 5}, {7, 4},
        {8, 3}, {11, 3}, {12, 2}, {17, 2}, {18, 1}, {127, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        EXPECT_EQ(c.factor, blurFactor(c.radius));
    }
}

TEST(ImageEffects, BlurLeavesPixelsAloneWithoutRadiusAndKeepsAlpha) {
    const QImage image = pattern(13, 9);
    EXPECT_EQ(image, blurImage(image, image.rect(), 0));
    EXPECT_EQ(image, blurImage(image, image.rect(), -3));
    // The effects take int radii: 256 counts as 0, 18 and 100 smooth alike.
    EXPECT_EQ(glowEffect(image, 0, 1.0, 1.0, QPainter::CompositionMode_SourceOver),
              glowEffect(image, 256, 1.0, 1.0, QPainter::CompositionMode_SourceOver));
    EXPECT_EQ(blurImage(image, image.rect(), 18), blurImage(image, image.rect(), 100));

    const QImage blurred = blurImage(image, image.rect(), 5);
    EXPECT_NE(image, blurred);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), qAlpha(blurred.pixel(x, y))) << x << "," << y;

    QImage uniform(10, 6, QImage::Format_ARGB32_Premultiplied);
    uniform.fill(qRgba(40, 80, 120, 200));
    EXPECT_EQ(uniform, blurImage(uniform, uniform.rect(), 9));
}

TEST(ImageEffects, BlurGoldenRowAndRectangle) {
    // Radius 2 (factor 10) over a 3x1 row, blue channel 0,160,0: left to
    // right gives 0,100,37; right to left then 28,76,37.
    const QImage blurred = blurImage(rowOf({0xff000000, 0xff0000a0, 0xff000000}), QRect(0, 0, 3, 1), 2);
    EXPECT_EQ(28, qBlue(blurred.pixel(0, 0)));
    EXPECT_EQ(76, qBlue(blurred.pixel(1, 0)));
    EXPECT_EQ(37, qBlue(blurred.pixel(2, 0)));

    // Outside the rectangle nothing moves.
    const QImage image = pattern(12, 12);
    const QImage part = blurImage(image, QRect(3, 3, 5, 5), 6);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (!QRect(3, 3, 5, 5).contains(x, y)) {
                ASSERT_EQ(image.pixel(x, y), part.pixel(x, y)) << x << "," << y;
            }
    EXPECT_NE(image.copy(3, 3, 5, 5), part.copy(3, 3, 5, 5));
}

TEST(ImageEffects, BrightenAndDarkenTables) {
    const QImage image = pattern(8, 8);
    EXPECT_EQ(image, brightenImage(image, 1.0));
    EXPECT_EQ(image, darkenImage(image, 1.0));

    const struct { QRgb in; double k; bool brighten; QRgb out; } cases[] = {
        {0xff646464, 2.0, true, 0xffc8c8c8},   // 100 -> 200
        {0xffc8c8c8, 2.0, true, 0xffffffff},   // 200 -> 255
        {0xffc8c8c8, 2.0, false, 0xff919191},  // 200 -> 145
        {0xff000000, 2.0, false, 0xff000000},  // 0 -> 255 - min(255, 510)
        {0x00000000, 2.0, true, 0x00000000},   // the zero pixel is skipped
        {0x00000000, 2.0, false, 0x00000000},
        {0x00102030, 2.0, true, 0x00204060},   // transparent, with colour bits: mapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in << (c.brighten ? " brighten" : " darken"));
        const QImage in = rowOf({c.in});
        const QImage out = c.brighten ? brightenImage(in, c.k) : darkenImage(in, c.k);
        EXPECT_EQ(QImage::Format_ARGB32_Premultiplied, out.format());
        EXPECT_EQ(c.out, out.pixel(0, 0));
    }
}

TEST(ImageEffects, GlowAndShadowCompose) {
    QImage text(20, 10, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    text.setPixel(10, 5, 0xffff0000);
    const QImage glow = glowEffect(text, 4, 2.0, 1.0, QPainter::CompositionMode_Screen);
    // The blurred red spreads to the neighbours; the source stays visible.
    EXPECT_GT(qRed(glow.pixel(12, 5)), 0);
    EXPECT_EQ(255, qRed(glow.pixel(10, 5)));

    QImage paper(80, 10, QImage::Format_ARGB32_Premultiplied);
    paper.fill(Qt::white);
    paper.setPixel(10, 5, 0xff000000);
    const QImage shadow = dropShadowEffect(paper, 4, 8.0, 1.0, QPainter::CompositionMode_Multiply);
    // Darker near the letter than far from it (the truncating accumulator
    // never quite climbs back to 255, so far pixels are 254 before darkening).
    EXPECT_LT(qRed(shadow.pixel(12, 5)), qRed(shadow.pixel(79, 0)));
    EXPECT_GE(qRed(shadow.pixel(79, 0)), 255 - 8);
    // Opacity 0 leaves the base as it was.
    EXPECT_EQ(paper, dropShadowEffect(paper, 4, 8.0, 0.0, QPainter::CompositionMode_Multiply));
}
