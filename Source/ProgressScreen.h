#pragma once
// The screen of every long step: the agent and launcher checks, installing,
// updating, uninstalling and launching. It shows a status line, a
// percentage and the staged progress bar, the Play button, the product's
// news and patch-notes pages in a web area of two alternating views, and
// during an installation a captioned slideshow. Download impediments are
// explained in a prompt that is not shown again for 10 s after the user
// dismissed it for the same cause. A download rate is shown only while
// progress keeps coming: a few seconds without any, and the status line
// shows what remains without it.
//
// States: 1 installing, 2 install complete, 3 canceling, 4 checking (no
// bar), 5 unchanged, 6 initializing, 7 updating, 8 and 9 up to date, 10
// launching, 11 uninstalling; other numbers are only stored.

#include <cstdint>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "Prompt.h"
#include "Screen.h"
#include "UpdateProgressData.h"

class PulsingProgressBar;
class QLabel;
class QTransparentLabel;
class QVPushButton;
class QVWebView;
class Slideshow;

namespace Corvana {
class UpdateUI;
}

class ProgressScreen : public Screen {
    Q_OBJECT

public:
    explicit ProgressScreen(int state);
    ~ProgressScreen() override;

    // Approves at once unless a game that is not yet installed is being
    // installed (state 1); then the cancel prompt asks first.
    void requestExit() override;
    void setState(int state) override;

    // A slideshow of 15 s per slide over these pictures (replacing an
    // earlier one); startSlideshow shows and starts it.
    void setSlides(const QStringList& paths);
    void startSlideshow();

    // Loads `url` into the web view that is hidden now and shows that one.
    void showWebPage(const QUrl& url);
    void showNewsPage();
    void showPatchNotesPage(const QString& version);
    // Hides the bar and the staged art for 2000 ms while "Recalibrating...".
    void recalibrate();

    // The address under which links stay in the web area: the translation
    // of the launcher's web server address in the context "ProgressScreen".
    static QString launcherWebBase();
    // True when `url` has the base's scheme, host and port and its path
    // lies at or below the base's path (whole segments, after removing
    // "." and ".." segments).
    static bool isUnderWebBase(const QUrl& url, const QUrl& base);

    // The monotonic seconds the impediment prompts are timed by; the
    // default is Vestrane::Time::Seconds. Returns the previous one; null
    // restores the default.
    using Clock = uint64_t (*)();
    static Clock setClock(Clock clock);

    QVPushButton* playButton() const { return m_playButton; }
    QLabel* statusText() const { return m_statusText; }
    QLabel* percentageText() const { return m_percentageText; }
    PulsingProgressBar* progressBar() const { return m_progressBar; }
    QWidget* progressBarWidget() const { return m_progressBarWidget; }
    QWidget* stagedArt() const { return m_stagedArt; }
    QVWebView* formWebView() const { return m_webView; }
    QVWebView* secondWebView() const { return m_secondWebView; }
    Prompt* cancelPrompt() const { return m_cancelPrompt; }
    Prompt* impededPrompt() const { return m_impededPrompt; }
    Slideshow* slideshow() const { return m_slideshow; }
    Corvana::UpdateUI* updateView() const { return m_updateUI; }
    bool isRecalibrating() const { return m_recalibrating; }
    bool isStaged() const { return m_staged; }
    const QTimer* recalibrationTimer() const { return &m_recalibrationTimer; }
    // How long a shown download rate stands without a new progress value.
    static constexpr int k_RateShownMs = 3000;

signals:
    void userRequestedExit();
    void userRequestedPlay();
    void userRequestedCancelInstall();
    void nextSlideRequested();
    void prevSlideRequested();
    void enableMenuBar();

public slots:
    void on_playButton_clicked();
    void onToolsPatchText(int percent, QString text);
    void onGameIsPlayable(bool playable);
    void onUpdateProgress(Corvana::UpdateProgressData progress);
    void onRecalibrateComplete();
    void onUpdateImpeded(int code);
    void onUpdateImpededOk();
    void onUpdateImpededCancel();
    void onUpdateNotImpeded();
    void onShowPatchNotes(QString version);
    void onWebLinkClicked(QUrl url);
    void onInstallCompleted();
    void onExitVerified();
    void on_nextSlideButton_clicked();
    void on_prevSlideButton_clicked();
    void onSlideChanged(QString path, QString caption, bool front);
    void slideshowFadeImage(qreal opacity);
    void slideshowFadeText(qreal opacity);
    void onFirstSlideReached();
    void onLastSlideReached();

private:
    static Prompt* makeCancelPrompt();
    void prepareWebView(QVWebView* view);
    void createUpdateView();
    void dropImpededPrompt();
    // The cancel prompt, when it is open, answered No: its question is gone.
    void dismissCancelPrompt();
    void onRateStale();

    bool m_webViewToggle = false;
    Slideshow* m_slideshow = nullptr;
    // Guarded: a prompt may go with the main window it was made on.
    QPointer<Prompt> m_cancelPrompt;
    bool m_cancelPromptConnected = false;
    QPointer<Prompt> m_impededPrompt;
    Corvana::UpdateUI* m_updateUI = nullptr;
    Corvana::UpdateProgressData m_previousProgress;
    bool m_recalibrating = false;
    bool m_staged = false;
    int m_lastImpediment = -1;
    // Monotonic seconds of the last dismissal, meaningful only once one was made.
    bool m_dismissedOnce = false;
    uint64_t m_lastDismissal = 0;
    QTimer m_recalibrationTimer;
    QTimer m_rateTimer;

    QWidget* m_slideshowWidget;
    QVPushButton* m_nextSlideButton;
    QVPushButton* m_prevSlideButton;
    QTransparentLabel* m_slideFront;
    QTransparentLabel* m_slideBack;
    QTransparentLabel* m_caption;
    QVWebView* m_webView;
    QVWebView* m_secondWebView;
    QWidget* m_progressBarWidget;
    QWidget* m_stagedArt;
    PulsingProgressBar* m_progressBar;
    QVPushButton* m_playButton;
    QLabel* m_percentageText;
    QLabel* m_statusText;
};
