#include "QVPushButton.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "ImageEffects.h"
#include "Sound.h"

namespace {

// The label alone at `baseline`, on a layer of `size` filled with `background`.
QImage textLayer(const QSize& size, const QFont& font, const QString& label, const QPoint& baseline,
                 const QColor& background, const QColor& pen) {
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(background);
    QPainter painter(&layer);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(baseline, label);
    return layer;
}

} // namespace

QVPushButton::QVPushButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void QVPushButton::enterEvent(QEvent* event) {
    if (isEnabled())
        Sound::playOnce(":Hover.wav", 100);
    QPushButton::enterEvent(event);
}

void QVPushButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_linkSound)
        Sound::playOnce(":PageLink.wav", 100);
    QPushButton::mouseReleaseEvent(event);
}

// The frame as the style draws it for this button, with no text. Setting a
// transparent-text style sheet here instead would re-polish the button and
// schedule another paint on every paint, and wipe the button's own sheet.
void QVPushButton::paintFrameWithoutText() {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void QVPushButton::paintEvent(QPaintEvent* event) {
    const double shadowOpacity = property("shadowOpacity").toDouble();
    if (m_glowOpacity == 0.0 && shadowOpacity == 0.0) {
        QPushButton::paintEvent(event);
        return;
    }
    paintFrameWithoutText();

    const QString label = text();
    const QFontMetrics metrics(font());
    const QRect bounds = metrics.boundingRect(label);
    const QPoint baseline((width() - bounds.width()) / 2 - bounds.left(),
                          (height() + bounds.height()) / 2 - bounds.bottom());

    QPainter painter(this);
    if (isDown()) {
        const int depression = property("depression").toInt();
        painter.translate(depression, depression);
    }

    if (isEnabled() && shadowOpacity > 0.0) {
        const QImage layer = dropShadowEffect(
            textLayer(size(), font(), label, baseline, Qt::white, QColor(property("shadowColor").toString())),
            property("shadowRadius").toInt(), property("shadowDarkness").toDouble(), shadowOpacity,
            QPainter::CompositionMode_Multiply);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawImage(0, 0, layer);
    }

    if (isEnabled() && m_glowOpacity > 0.0) {
        const QImage layer =
            glowEffect(textLayer(size(), font(), label, baseline, Qt::transparent, QColor(m_glowColor)),
                       m_glowRadius, m_glowBrightness, m_glowOpacity, QPainter::CompositionMode_Screen);
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        painter.drawImage(0, 0, layer);
    }

    const QString texturePath =
        m_textImagePath.isEmpty()
            ? QString()
            : m_textImagePath + (isEnabled() ? QStringLiteral(".png") : QStringLiteral("_disabled.png"));
    const bool hasTexture = !texturePath.isEmpty() && QFile::exists(texturePath);
    QImage layer = textLayer(size(), font(), label, baseline, Qt::transparent,
                             hasTexture ? QColor(Qt::white) : palette().color(QPalette::ButtonText));
    if (hasTexture) {
        const QImage texture(texturePath);
        if (texture.size() == layer.size()) {
            // The letters' coverage becomes the texture's alpha (written, not
            // multiplied with the texture's own).
            const QImage mask = layer.convertToFormat(QImage::Format_Alpha8);
            QImage textured = texture.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < textured.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(textured.scanLine(y));
                const uchar* alpha = mask.constScanLine(y);
                for (int x = 0; x < textured.width(); ++x)
                    line[x] = (line[x] & 0x00ffffffu) | (static_cast<QRgb>(alpha[x]) << 24);
            }
            layer = textured;
        } else {
            // A texture of another size cannot be masked by the letters: it
            // shows whole, as it is.
            layer = texture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, layer);
}
