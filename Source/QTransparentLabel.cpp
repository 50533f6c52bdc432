#include "QTransparentLabel.h"

#include <QPainter>
#include <QVariant>

#include "ImageEffects.h"

QTransparentLabel::QTransparentLabel(QWidget* parent) : QLabel(parent) {}

void QTransparentLabel::setImage(const QString& path) {
    m_hasPicture = false;
    if (m_picture.load(path)) {
        setPixmap(m_picture);
        m_hasPicture = true;
        m_loadFailed = false;
    } else {
        m_loadFailed = true;
    }
}

void QTransparentLabel::setOpacity(double opacity) {
    m_opacity = static_cast<int>(opacity * 255);
    if (m_hasPicture) {
        // The alpha is written, not multiplied with the picture's own.
        QImage image = m_picture.toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb alpha = static_cast<QRgb>(qBound(0, m_opacity, 255)) << 24;
        for (int y = 0; y < image.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = (line[x] & 0x00ffffffu) | alpha;
        }
        setPixmap(QPixmap::fromImage(image));
    }
    update();
}

void QTransparentLabel::paintEvent(QPaintEvent* event) {
    if (m_loadFailed)
        return;
    if (m_hasPicture) {
        QLabel::paintEvent(event);
        return;
    }
    const int flags = static_cast<int>(alignment()) | Qt::TextWordWrap | Qt::TextJustificationForced;
    const double f = m_opacity / 255.0;
    QRect textRect = rect();
    const QVariant radius = property("shadowRadius");
    if (radius.isValid())
        textRect.adjust(radius.toInt(), 0, -radius.toInt(), 0);

    QPainter painter(this);
    const double shadowOpacity = property("shadowOpacity").toDouble();
    if (shadowOpacity > 0.0) {
        QImage layer(size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::white);
        QPainter shadow(&layer);
        shadow.setFont(font());
        QColor color(property("shadowColor").toString());
        color.setAlpha(qBound(0, m_opacity, 255));
        shadow.setPen(color);
        shadow.drawText(textRect, flags, text());
        shadow.end();
        layer = dropShadowEffect(layer, static_cast<int>(radius.toInt() * f),
                                 property("shadowDarkness").toDouble(), shadowOpacity * f,
                                 QPainter::CompositionMode_Multiply);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawImage(0, 0, layer);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor pen = palette().color(foregroundRole());
    pen.setAlpha(qBound(0, m_opacity, 255));
    painter.setPen(pen);
    painter.setFont(font());
    painter.drawText(textRect, flags, text());
}
