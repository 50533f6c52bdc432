#pragma once
// The image effects behind the painted widgets' text: a separable
// exponential blur, brighten and darken look-up tables, and the glow and
// drop-shadow compositions built from them. Every function returns a new
// image and leaves its argument alone.

#include <cstdint>

#include <QImage>
#include <QPainter>
#include <QRect>

// Four passes (columns down, rows right, columns up, rows left) of a
// per-channel running average inside `rect`; the alpha bytes stay. The
// radius counts as a signed 8-bit number (256 is 0, 200 is -56); 0 and below
// leave the pixels as they are, 18 and above smooth the most.
QImage blurImage(const QImage& image, const QRect& rect, int8_t radius);
// The smoothing factor of a radius (16 for none, down to 1).
int blurFactor(int radius);

// Red, green and blue through t[i] = min(255, k * i) (brighten) or
// 255 - min(255, k * (255 - i)) (darken), alpha kept; pixels whose 32-bit
// value is 0 are left alone. The result is premultiplied ARGB32.
QImage brightenImage(const QImage& image, double factor);
QImage darkenImage(const QImage& image, double factor);

// `base` (as premultiplied ARGB32) with `effect` drawn over it at (0, 0)
// with the given opacity and composition mode.
QImage blendEffect(const QImage& base, const QImage& effect, double opacity,
                   QPainter::CompositionMode mode);
// blendEffect(image, brighten(blur(image)), ...)
QImage glowEffect(const QImage& image, int radius, double brightness, double opacity,
                  QPainter::CompositionMode mode);
// blendEffect(image, darken(blur(image)), ...)
QImage dropShadowEffect(const QImage& image, int radius, double darkness, double opacity,
                        QPainter::CompositionMode mode);
