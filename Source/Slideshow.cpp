#include "Slideshow.h"

#include <QCoreApplication>

#include "system/debug/Assert.h"

namespace {
// The phases of a transition, in milliseconds after it began.
constexpr int kCaptionOutEnd = 1000;
constexpr int kPictureEnd = 3000;
constexpr int kHoldEnd = 3200;
constexpr int kCaptionInEnd = 4200;
constexpr int kTickMs = 50;
} // namespace

Slideshow::Slideshow(int secondsPerSlide) : QObject(nullptr) {
    m_slideTimer.setSingleShot(true);
    m_slideTimer.setInterval(secondsPerSlide * 1000);
    bool ret = connect(&m_slideTimer, &QTimer::timeout, this, &Slideshow::onNextSlideSlow);
    VESTRANE_ASSERT(ret);
    m_fadeTimer.setInterval(kTickMs);
    ret = connect(&m_fadeTimer, &QTimer::timeout, this, &Slideshow::fading);
    VESTRANE_ASSERT(ret);
}

void Slideshow::addSlide(const QString& path) { m_slides.append(path); }

QString Slideshow::caption(int index) {
    const QByteArray key = QStringLiteral("slide%1").arg(index + 1, 2, 10, QLatin1Char('0')).toLatin1();
    return QCoreApplication::translate("Slideshow", key.constData());
}

int Slideshow::wrapped(int index) const {
    const int count = m_slides.size();
    if (count == 0)
        return 0;
    return ((index % count) + count) % count;
}

void Slideshow::emitSlide(int index, bool front) {
    if (index < 0 || index >= m_slides.size())
        return;
    emit slideChanged(m_slides.at(index), caption(index), front);
}

void Slideshow::start() {
    m_index = 0;
    emitSlide(m_index, true);
    m_slideTimer.start();
}

void Slideshow::onNextSlideSlow() {
    if (m_fading)
        return;
    m_index = wrapped(m_index + 1);
    m_elapsed = 0;
    m_slideTimer.stop();
    m_fadeTimer.start();
    m_fading = true;
}

void Slideshow::fading() {
    m_elapsed += m_fadeTimer.interval();
    if (m_elapsed == kCaptionOutEnd)
        emitSlide(m_index, false);  // behind the front picture, caption invisible
    if (m_elapsed <= kCaptionOutEnd)
        emit fadeText(static_cast<qreal>(kCaptionOutEnd - m_elapsed) / 1000.0);
    else if (m_elapsed <= kPictureEnd)
        emit fadeImage(static_cast<qreal>(kPictureEnd - m_elapsed) / 2000.0);
    else if (m_elapsed > kCaptionInEnd)
        finishFade();
    else if (m_elapsed > kHoldEnd)
        emit fadeText(static_cast<qreal>(m_elapsed - kHoldEnd) / 1000.0);
    // Between the picture's end and the hold's end nothing changes.
}

void Slideshow::finishFade() {
    m_fadeTimer.stop();
    m_fading = false;
    m_slideTimer.start();
    emit fadeImage(1.0);
    emit fadeText(1.0);
    emitSlide(m_index, true);
}

void Slideshow::onNextSlideFast() {
    if (!m_fading)
        m_index = wrapped(m_index + 1);
    finishFade();
}

void Slideshow::onPrevSlideFast() {
    m_index = wrapped(m_index - 1);
    finishFade();
}
