// The painted widgets' costs against Qt's own: a glowing QVPushButton's paint
// against a plain QPushButton's with the same style, and blurImage against
// QGraphicsBlurEffect on a picture of the same size.

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include "ImageEffects.h"
#include "QVPushButton.h"
#include "support/QtApplication.h"

namespace {

const char kSheet[] = "QPushButton { color: #ffcb8d; background: #45140a; border: 2px solid #b06a30;"
                      " border-radius: 10px; font-size: 16px; }";

void paintInto(QWidget* widget, QImage* target) {
    target->fill(Qt::transparent);
    widget->render(target, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_PlainPushButtonPaint(benchmark::State& state) {
    Vestrane::Test::EnsureQtApplication("bench_widget_kit");
    QPushButton button(QStringLiteral("Play"));
    button.setStyleSheet(QLatin1String(kSheet));
    button.resize(150, 41);
    QImage target(button.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        paintInto(&button, &target);
    state.SetItemsProcessed(state.iterations());
}

void BM_GlowingButtonPaint(benchmark::State& state) {
    Vestrane::Test::EnsureQtApplication("bench_widget_kit");
    QVPushButton button;
    button.setText(QStringLiteral("Play"));
    button.setStyleSheet(QLatin1String(kSheet));
    button.setGlowColor(QStringLiteral("red"));
    button.setGlowOpacity(1.0);
    button.setGlowBrightness(2.5);
    button.setGlowRadius(8);
    button.resize(150, 41);
    QImage target(button.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        paintInto(&button, &target);
    state.SetItemsProcessed(state.iterations());
}

QImage picture(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255, 255));
    return image;
}

void BM_BlurImage(benchmark::State& state) {
    const QImage image = picture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QImage blurred = blurImage(image, image.rect(), 8);
        benchmark::DoNotOptimize(blurred.constBits());
    }
    state.SetBytesProcessed(state.iterations() * image.sizeInBytes());
}

void BM_GraphicsBlurEffect(benchmark::State& state) {
    Vestrane::Test::EnsureQtApplication("bench_widget_kit");
    const QImage image = picture(static_cast<int>(state.range(0)));
    QGraphicsScene scene;
    QGraphicsPixmapItem* item = scene.addPixmap(QPixmap::fromImage(image));
    QGraphicsBlurEffect* effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(8);
    item->setGraphicsEffect(effect);
    QImage target(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        scene.render(&painter, QRectF(target.rect()), item->sceneBoundingRect());
        painter.end();
        // The effect caches its result while nothing changes; make it blur again.
        effect->setBlurRadius(effect->blurRadius() == 8 ? 8.0001 : 8);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetBytesProcessed(state.iterations() * image.sizeInBytes());
}

} // namespace

BENCHMARK(BM_PlainPushButtonPaint);
BENCHMARK(BM_GlowingButtonPaint);
BENCHMARK(BM_BlurImage)->Arg(150)->Arg(512);
BENCHMARK(BM_GraphicsBlurEffect)->Arg(150)->Arg(512);

BENCHMARK_MAIN();
