#include "ImageEffects.h"

#include <algorithm>

namespace {

// Runs the accumulator over `count` pixels starting at `first`, `step`
// pixels apart. Channel bytes 0-2 (blue, green, red on little-endian ARGB32).
inline void blurLine(uchar* first, int count, int step, int factor) {
    int acc[3];
    for (int c = 0; c < 3; ++c)
        acc[c] = first[c] << 4;
    uchar* p = first;
    for (int i = 1; i < count; ++i) {
        p += step;
        for (int c = 0; c < 3; ++c) {
            acc[c] += (((p[c] << 4) - acc[c]) * factor) / 16;
            p[c] = static_cast<uchar>(acc[c] >> 4);
        }
    }
}

QImage mapChannels(const QImage& image, const uchar (&table)[256]) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = line[x];
            if (pixel == 0)
                continue;
            line[x] = qRgba(table[qRed(pixel)], table[qGreen(pixel)], table[qBlue(pixel)], qAlpha(pixel));
        }
    }
    return result;
}

uchar clampByte(double value) {
    if (value >= 255.0)
        return 255;
    return static_cast<uchar>(value > 0.0 ? static_cast<int>(value) : 0);
}

} // namespace

int blurFactor(int radius) {
    if (radius < 1)
        return 16;
    if (radius > 17)
        return 1;
    static const int kFactors[18] = {16, 14, 10, 8, 6, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2};
    return kFactors[radius];
}

QImage blurImage(const QImage& image, const QRect& rect, int8_t radius) {
    QImage result = image.format() == QImage::Format_ARGB32_Premultiplied ||
                            image.format() == QImage::Format_ARGB32 ||
                            image.format() == QImage::Format_RGB32
                        ? image.copy()
                        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect area = rect.intersected(result.rect());
    const int factor = blurFactor(radius);
    if (area.isEmpty() || factor == 16)
        return result;
    const int bpl = result.bytesPerLine();
    uchar* bits = result.bits();
    const int left = area.left(), top = area.top(), right = area.right(), bottom = area.bottom();
    const int width = area.width(), height = area.height();
    for (int x = left; x <= right; ++x)
        blurLine(bits + top * bpl + x * 4, height, bpl, factor);
    for (int y = top; y <= bottom; ++y)
        blurLine(bits + y * bpl + left * 4, width, 4, factor);
    for (int x = left; x <= right; ++x)
        blurLine(bits + bottom * bpl + x * 4, height, -bpl, factor);
    for (int y = top; y <= bottom; ++y)
        blurLine(bits + y * bpl + right * 4, width, -4, factor);
    return result;
}

QImage brightenImage(const QImage& image, double factor) {
    uchar table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = clampByte(factor * i);
    return mapChannels(image, table);
}

QImage darkenImage(const QImage& image, double factor) {
    uchar table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uchar>(255 - clampByte(factor * (255 - i)));
    return mapChannels(image, table);
}

QImage blendEffect(const QImage& base, const QImage& effect, double opacity,
                   QPainter::CompositionMode mode) {
    QImage result = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(mode);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, effect);
    painter.end();
    return result;
}

QImage glowEffect(const QImage& image, int radius, double brightness, double opacity,
                  QPainter::CompositionMode mode) {
    return blendEffect(image,
                       brightenImage(blurImage(image, image.rect(), static_cast<int8_t>(radius)), brightness),
                       opacity, mode);
}

QImage dropShadowEffect(const QImage& image, int radius, double darkness, double opacity,
                        QPainter::CompositionMode mode) {
    return blendEffect(image,
                       darkenImage(blurImage(image, image.rect(), static_cast<int8_t>(radius)), darkness),
                       opacity, mode);
}
