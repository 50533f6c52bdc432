#include "PulsingProgressBar.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionProgressBar>
#include <QTimeLine>

#include "CorvanaCommonWidgets.h"

PulsingProgressBar::PulsingProgressBar(QWidget* parent)
    : QProgressBar(parent), m_timeLine(new QTimeLine(1800, this)) {
    m_timeLine->setEasingCurve(QEasingCurve::Linear);
    m_timeLine->setFrameRange(0, 60);
    m_timeLine->setLoopCount(0);
    connect(m_timeLine, &QTimeLine::frameChanged, this, &PulsingProgressBar::nextAnimationFrame);
    m_timeLine->start();
}

void PulsingProgressBar::setColor(const QString& color) {
    if (color == m_color)
        return;
    m_color = color;
    CorvanaCommon::repolish(this);
}

void PulsingProgressBar::stopPulsing() {
    m_pulsing = false;
}

void PulsingProgressBar::nextAnimationFrame() {
    if (!m_pulsing && m_timeLine->currentFrame() == m_timeLine->endFrame() / 2) {
        m_timeLine->stop();
        return;
    }
    update();
}

QPixmap PulsingProgressBar::cachedPixmap(const QString& path) {
    const QString key = QStringLiteral("pulsingProgress-%1").arg(path);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap.load(path);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

void PulsingProgressBar::enterEvent(QEvent* event) {
    QProgressBar::enterEvent(event);
    emit underMouseEvent(true);
}

void PulsingProgressBar::leaveEvent(QEvent* event) {
    QProgressBar::leaveEvent(event);
    emit underMouseEvent(false);
}

void PulsingProgressBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    if (minimum() == maximum())
        return;
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const bool vertical = orientation() == Qt::Vertical;
    const bool inverted = invertedAppearance();
    const int length = vertical ? area.height() : area.width();
    const int filled =
        static_cast<int>(static_cast<double>(length) * (value() - minimum()) / (maximum() - minimum()));

    // Rectangles along the bar: `start` pixels from the bar's beginning
    // (left, or the bottom when vertical; the other end when inverted).
    auto along = [&](int start, int extent) -> QRect {
        if (!vertical) {
            return inverted ? QRect(area.right() + 1 - start - extent, area.top(), extent, area.height())
                            : QRect(area.left() + start, area.top(), extent, area.height());
        }
        return inverted ? QRect(area.left(), area.top() + start, area.width(), extent)
                        : QRect(area.left(), area.bottom() + 1 - start - extent, area.width(), extent);
    };

    QPainter painter(this);
    if (!m_leadImage.isEmpty()) {
        const QPixmap lead = cachedPixmap(m_leadImage);
        const int extent = vertical ? lead.height() : lead.width();
        if (extent > 0) {
            const QRect target = along(filled + 3 - extent, extent);
            painter.save();
            painter.setClipRect(target);
            painter.drawPixmap(target, lead);
            painter.restore();
        }
    }
    if (!m_highlightImage.isEmpty()) {
        const QPixmap highlight = cachedPixmap(m_highlightImage);
        const int extent = vertical ? highlight.height() : highlight.width();
        if (extent > 0 && filled - 2 > 0) {
            const double v = m_timeLine->currentValue();
            const int offset = static_cast<int>((filled + extent) * v - extent);
            const QRect target = along(offset, extent);
            painter.save();
            painter.setClipRect(along(0, filled - 2));
            painter.drawPixmap(target, highlight);
            painter.restore();
        }
    }
}
