#pragma once
// The timing of the install slideshow: each slide stays for a given number
// of seconds, then a 4.2 s transition runs in 50 ms ticks: the caption
// fades out over 1 s, the new picture (already behind the front one) is
// uncovered over 2 s, 0.2 s hold, the new caption fades in over 1 s. Next
// and previous finish at once; the show wraps around at both ends.
//
// Captions are the translations of "slide01", "slide02", ... in the
// context "Slideshow"; without a translation the key itself.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class Slideshow : public QObject {
    Q_OBJECT

public:
    explicit Slideshow(int secondsPerSlide);

    void addSlide(const QString& path);
    // Slide 0 to the front, then the first still period.
    void start();

    int currentIndex() const { return m_index; }
    int elapsed() const { return m_elapsed; }
    bool isFading() const { return m_fading; }
    QTimer* slideTimer() { return &m_slideTimer; }
    QTimer* fadeTimer() { return &m_fadeTimer; }

    static QString caption(int index);

signals:
    // Image path, caption, and whether it goes to the front picture.
    void slideChanged(QString path, QString caption, bool front);
    void fadeImage(qreal opacity);
    void fadeText(qreal opacity);
    // Never emitted: the show wraps around, so the slide buttons stay enabled.
    void reachedBeginning();
    void reachedEnd();

public slots:
    void onNextSlideSlow();
    void onNextSlideFast();
    void onPrevSlideFast();
    void fading();

private:
    void emitSlide(int index, bool front);
    void finishFade();
    int wrapped(int index) const;

    int m_index = 0;
    QStringList m_slides;
    QTimer m_slideTimer;
    int m_elapsed = 0;
    QTimer m_fadeTimer;
    bool m_fading = false;
};
