#pragma once
// A label that shows a picture or a text at an adjustable opacity; the text
// with an optional drop shadow (dynamic properties "shadowOpacity",
// "shadowColor", "shadowDarkness", "shadowRadius") that shrinks and fades
// with the opacity.

#include <QLabel>
#include <QPixmap>

class QTransparentLabel : public QLabel {
    Q_OBJECT

public:
    explicit QTransparentLabel(QWidget* parent = nullptr);

    // Loads the picture at `path`; on failure the label paints nothing
    // until a later load succeeds.
    void setImage(const QString& path);
    // 0.0 to 1.0; a picture is shown at that uniform opacity, its own
    // transparency replaced.
    void setOpacity(double opacity);
    int opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    bool m_hasPicture = false;
    bool m_loadFailed = false;
    int m_opacity = 255;
};
