#pragma once
// The push button of every form: a hover sound when the mouse enters it
// while enabled, a link sound on a left release, and a text that can be
// drawn with a glow, a drop shadow and a texture.
//
// Properties a form may set: the declared ones below, and the dynamic ones
// "shadowOpacity", "shadowColor", "shadowDarkness", "shadowRadius" and
// "depression" (pixels the text moves right and down while pressed).

#include <QPushButton>
#include <QString>

class QVPushButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(double glowBrightness READ glowBrightness WRITE setGlowBrightness)
    Q_PROPERTY(double glowOpacity READ glowOpacity WRITE setGlowOpacity)
    Q_PROPERTY(QString glowColor READ glowColor WRITE setGlowColor)
    Q_PROPERTY(int glowRadius READ glowRadius WRITE setGlowRadius)
    Q_PROPERTY(QString textImagePath READ textImagePath WRITE setTextImagePath)

public:
    explicit QVPushButton(QWidget* parent = nullptr);

    double glowBrightness() const { return m_glowBrightness; }
    void setGlowBrightness(double value) { m_glowBrightness = value; update(); }
    double glowOpacity() const { return m_glowOpacity; }
    void setGlowOpacity(double value) { m_glowOpacity = value; update(); }
    QString glowColor() const { return m_glowColor; }
    void setGlowColor(const QString& value) { m_glowColor = value; update(); }
    int glowRadius() const { return m_glowRadius; }
    void setGlowRadius(int value) { m_glowRadius = value; update(); }
    QString textImagePath() const { return m_textImagePath; }
    void setTextImagePath(const QString& value) { m_textImagePath = value; update(); }

    // No ":PageLink.wav" on releases from now on.
    void disableLinkSound() { m_linkSound = false; }
    bool linkSoundEnabled() const { return m_linkSound; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFrameWithoutText();

    double m_glowBrightness = 0.0;
    double m_glowOpacity = 0.0;
    QString m_glowColor = QStringLiteral("white");
    int m_glowRadius = 0;
    QString m_textImagePath;
    bool m_linkSound = true;
};
