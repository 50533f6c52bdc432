#pragma once
// The staged progress bar: a QProgressBar with a lead image at the end of
// the filled part and a highlight that sweeps along it once every 1800 ms.
// The pictures are chosen by the style sheet through the properties
// "color", "leadImage" and "highlightImage".

#include <QPixmap>
#include <QProgressBar>
#include <QString>

class QTimeLine;

class PulsingProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(QString color READ color WRITE setColor)
    Q_PROPERTY(QString leadImage READ leadImage WRITE setLeadImage)
    Q_PROPERTY(QString highlightImage READ highlightImage WRITE setHighlightImage)

public:
    explicit PulsingProgressBar(QWidget* parent = nullptr);

    QString color() const { return m_color; }
    // A new name re-polishes the bar, so the style sheet's selectors apply.
    void setColor(const QString& color);
    QString leadImage() const { return m_leadImage; }
    void setLeadImage(const QString& path) { m_leadImage = path; }
    QString highlightImage() const { return m_highlightImage; }
    void setHighlightImage(const QString& path) { m_highlightImage = path; }

    // The pulse runs on until its highlight reaches mid-sweep (frame 30),
    // then stops there.
    void stopPulsing();
    bool isPulsing() const { return m_pulsing; }
    QTimeLine* timeLine() const { return m_timeLine; }

    // The picture of `path`, kept in QPixmapCache under "pulsingProgress-" + path.
    static QPixmap cachedPixmap(const QString& path);

signals:
    void underMouseEvent(bool under);

public slots:
    void nextAnimationFrame();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimeLine* m_timeLine;
    bool m_pulsing = true;
    QString m_color;
    QString m_leadImage;
    QString m_highlightImage;
};
