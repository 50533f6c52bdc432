#include "ProgressScreen.h"

#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QUrlQuery>
#include <QtWebKit/QWebHistory>
#include <QtWebKitWidgets/QWebFrame>
#include <QtWebKitWidgets/QWebPage>

#include "CorvanaCommon.h"
#include "Game.h"
#include "Prompt.h"
#include "PulsingProgressBar.h"
#include "QTransparentLabel.h"
#include "QVPushButton.h"
#include "QVWebView.h"
#include "Slideshow.h"
#include "Sound.h"
#include "UpdateUI.h"
#include "system/debug/Assert.h"
#include "system/lock/Time.h"
#include "system/log/Log.h"

namespace {

constexpr int kAgentClientLogClass = 2;
const char kAgentClientLog[] = "agentclient.log";
constexpr int kRecalibrationMs = 2000;
constexpr uint64_t kImpedimentQuietSeconds = 10;
constexpr int kSecondsPerSlide = 15;

// The launcher's web server; each locale may name its own through the
// translation of this address.
const char kLauncherWebBaseSource[] = QT_TRANSLATE_NOOP("ProgressScreen", "https://launcher.vestrane.com/");

uint64_t systemSeconds() { return Vestrane::Time::Seconds(); }
ProgressScreen::Clock s_clock = &systemSeconds;

template <typename T>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// A path compared by whole segments: "/news" holds "/news" and "/news/x",
// not "/newsroom".
bool pathIsUnder(const QString& path, const QString& basePath) {
    if (basePath.isEmpty() || basePath == QLatin1String("/"))
        return true;
    if (basePath.endsWith(QLatin1Char('/')))
        return path.startsWith(basePath);
    return path == basePath || path.startsWith(basePath + QLatin1Char('/'));
}

} // namespace

ProgressScreen::ProgressScreen(int state) : Screen(state) {
    m_cancelPrompt = makeCancelPrompt();
    m_recalibrationTimer.setSingleShot(true);
    m_recalibrationTimer.setInterval(kRecalibrationMs);
    bool ret = connect(&m_recalibrationTimer, &QTimer::timeout, this, &ProgressScreen::onRecalibrateComplete);
    VESTRANE_ASSERT(ret);
    m_rateTimer.setSingleShot(true);
    m_rateTimer.setInterval(k_RateShownMs);
    ret = connect(&m_rateTimer, &QTimer::timeout, this, &ProgressScreen::onRateStale);
    VESTRANE_ASSERT(ret);

    loadScreenForm();
    m_slideshowWidget = child<QWidget>(this, "slideshowWidget");
    m_nextSlideButton = child<QVPushButton>(this, "nextSlideButton");
    m_prevSlideButton = child<QVPushButton>(this, "prevSlideButton");
    m_slideFront = child<QTransparentLabel>(this, "slideshowFront");
    m_slideBack = child<QTransparentLabel>(this, "slideshowBack");
    m_caption = child<QTransparentLabel>(this, "slideshowLabel");
    m_webView = child<QVWebView>(this, "webView");
    m_progressBarWidget = child<QWidget>(this, "progressBarWidget");
    m_stagedArt = child<QWidget>(this, "updatingProgressBarArt");
    m_progressBar = child<PulsingProgressBar>(this, "progressBar");
    m_playButton = child<QVPushButton>(this, "playButton");
    m_percentageText = child<QLabel>(this, "completionPercentageText");
    m_statusText = child<QLabel>(this, "statusText");

    prepareWebView(m_webView);
    m_secondWebView = new QVWebView(m_webView->parentWidget());
    m_secondWebView->setObjectName(QStringLiteral("webView"));
    prepareWebView(m_secondWebView);
    m_secondWebView->hide();
    m_secondWebView->setGeometry(m_webView->geometry());
    // Below the bar's strip, as the form's own view is, and after it among
    // the children, so a search for "webView" still finds the form's one.
    m_secondWebView->stackUnder(child<QWidget>(this, "bottomWidget"));

    m_slideshowWidget->hide();
    m_nextSlideButton->hide();
    m_prevSlideButton->hide();
    child<QWidget>(this, "slideshowLayout")->setAttribute(Qt::WA_TransparentForMouseEvents);
    child<QWidget>(this, "progressBarFrame")->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_caption->setText(QString());
    m_caption->hide();
    m_stagedArt->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_stagedArt->hide();
    setDefaultButton(m_playButton);
    m_percentageText->setText(QString());
    // The bar has its size before it is first shown: the arrows are placed
    // by its width.
    if (QLayout* holder = child<QWidget>(this, "progressBarHolder")->layout())
        holder->activate();

    for (QVWebView* view : {m_webView, m_secondWebView}) {
        ret = connect(view, &QWebView::linkClicked, this, &ProgressScreen::onWebLinkClicked);
        VESTRANE_ASSERT(ret);
    }
    setState(state);
}

ProgressScreen::~ProgressScreen() {
    if (m_updateUI != nullptr)
        m_updateUI->deleteLater();
    if (m_cancelPrompt != nullptr)
        m_cancelPrompt->deleteLater();
    if (m_slideshow != nullptr)
        m_slideshow->deleteLater();
    if (m_impededPrompt != nullptr)
        m_impededPrompt->deleteLater();
}

Prompt* ProgressScreen::makeCancelPrompt() {
    return new Prompt(tr("Install not complete.  Are you sure you wish to cancel?"), Prompt::Yes | Prompt::No);
}

ProgressScreen::Clock ProgressScreen::setClock(Clock clock) {
    const Clock previous = s_clock;
    s_clock = clock != nullptr ? clock : &systemSeconds;
    return previous;
}

void ProgressScreen::prepareWebView(QVWebView* view) {
    QWebPage* page = view->page();
    page->setContentEditable(false);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    page->history()->setMaximumItemCount(0);
    page->mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    page->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    // The pages are drawn over the screen's own background.
    QPalette palette = page->palette();
    palette.setBrush(QPalette::Base, Qt::transparent);
    page->setPalette(palette);
    view->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ProgressScreen::createUpdateView() {
    // A second updating state replaces the view; the old one's connection
    // goes with it.
    delete m_updateUI;
    m_updateUI = new Corvana::UpdateUI(this, m_progressBar);
    const bool ret = connect(m_progressBar, &PulsingProgressBar::underMouseEvent, m_updateUI,
                             &Corvana::UpdateUI::ShowLabels);
    VESTRANE_ASSERT(ret);
}

void ProgressScreen::setState(int state) {
    m_state = state;
    m_rateTimer.stop();
    // Installing is over (complete, cancelled, launched): nothing is left
    // that its cancel prompt could cancel.
    if (state != 1)
        dismissCancelPrompt();
    switch (state) {
    case 1:
        m_statusText->setText(tr("Installing..."));
        m_progressBar->reset();
        createUpdateView();
        showNewsPage();
        break;
    case 2:
        m_statusText->setText(tr("Install complete"));
        m_progressBar->stopPulsing();
        if (m_progressBar->maximum() == 0) {
            m_progressBar->setRange(0, 1000);
            m_progressBar->setValue(1000);
        }
        break;
    case 3:
        m_statusText->setText(tr("Canceling..."));
        m_progressBar->setColor(QStringLiteral("red"));
        m_progressBar->setRange(0, 0);
        m_progressBar->reset();
        break;
    case 4:
        m_statusText->setText(QString());
        m_progressBarWidget->hide();
        break;
    case 5:
        break;
    case 6:
        m_statusText->setText(tr("Initializing..."));
        m_progressBar->reset();
        m_progressBarWidget->hide();
        break;
    case 7:
        m_progressBarWidget->show();
        createUpdateView();
        break;
    case 8:
        m_statusText->setText(tr("Game is up to date"));
        m_progressBar->stopPulsing();
        break;
    case 9:
        m_statusText->setText(tr("Game is up to date"));
        showNewsPage();
        break;
    case 10:
        m_statusText->setText(tr("Launching..."));
        break;
    case 11:
        m_statusText->setText(tr("Uninstalling..."));
        break;
    default:
        break;
    }
}

void ProgressScreen::requestExit() {
    Corvana::Game game;
    const bool known = Corvana::GameRegistry::instance()->copyOf(Corvana::currentGameCode(), &game);
    if ((known && game.installed) || m_state != 1) {
        emit exitApproved();
        return;
    }
    if (m_cancelPrompt == nullptr) {
        m_cancelPrompt = makeCancelPrompt();
        m_cancelPromptConnected = false;
    }
    // However often the user asks, one Yes approves once: the prompt is
    // connected on the first request only.
    if (!m_cancelPromptConnected) {
        const bool ret = connect(m_cancelPrompt, &QDialog::accepted, this, &ProgressScreen::onExitVerified,
                                 Qt::UniqueConnection);
        VESTRANE_ASSERT(ret);
        m_cancelPromptConnected = true;
    }
    m_cancelPrompt->setModal(false);
    // Asked again while it is open (under the main window, perhaps): it
    // comes to the front.
    m_cancelPrompt->show();
    m_cancelPrompt->raise();
    m_cancelPrompt->activateWindow();
}

void ProgressScreen::dismissCancelPrompt() {
    if (m_cancelPrompt != nullptr && m_cancelPrompt->isVisible())
        m_cancelPrompt->reject();
}

void ProgressScreen::on_playButton_clicked() {
    m_playButton->setEnabled(false);
    emit userRequestedPlay();
}

void ProgressScreen::onToolsPatchText(int percent, QString text) {
    m_statusText->setText(tr("Updating %1 ( %2% )").arg(text).arg(percent));
}

void ProgressScreen::onGameIsPlayable(bool playable) {
    if (m_playButton->isEnabled() == playable)
        return;
    if (playable)
        Sound::playOnce(":InstallComplete.wav", 100);
    m_playButton->setEnabled(playable);
}

void ProgressScreen::onUpdateProgress(Corvana::UpdateProgressData progress) {
    if (m_state == 6)
        return;
    if (progress.StageTotalBytes(0) != progress.TotalBytes() && !m_staged) {
        m_staged = true;
        m_previousProgress = progress;
        m_stagedArt->show();
        emit enableMenuBar();
    }
    if (!progress.HasByteCounts()) {
        Vestrane::Log::Write(kAgentClientLogClass, kAgentClientLog, "updateUI.SetProgress\n");
        if (m_updateUI != nullptr)
            m_updateUI->setProgress(progress);
    } else if (!m_recalibrating) {
        if (m_previousProgress.NeedsRecalibration(progress)) {
            Vestrane::Log::Write(kAgentClientLogClass, kAgentClientLog, "Recalibrating\n");
            recalibrate();
        } else {
            Vestrane::Log::Write(kAgentClientLogClass, kAgentClientLog, "updateUI.Update\n");
            if (m_updateUI != nullptr)
                m_updateUI->update(progress);
        }
    }
    m_previousProgress = progress;
    if (progress.HasByteCounts() && progress.DownloadRate() != 0)
        m_rateTimer.start();
    else
        m_rateTimer.stop();
}

void ProgressScreen::onRateStale() {
    // No progress for a while (an agent that restarted and lost the
    // download, one that does not answer): the last rate no longer says
    // anything, and shown on it would tell of a download that goes on.
    if ((m_state != 1 && m_state != 7) || m_recalibrating || m_updateUI == nullptr)
        return;
    Corvana::UpdateProgressData still = m_previousProgress;
    still.SetDownloadRate(0);
    m_updateUI->update(still);
}

void ProgressScreen::recalibrate() {
    m_recalibrating = true;
    m_stagedArt->hide();
    m_progressBar->hide();
    m_statusText->setText(tr("Recalibrating..."));
    m_recalibrationTimer.start();
}

void ProgressScreen::onRecalibrateComplete() {
    m_recalibrationTimer.stop();
    m_recalibrating = false;
    // The stage captions belong to a staged download only.
    if (m_staged)
        m_stagedArt->show();
    m_progressBar->show();
}

void ProgressScreen::onUpdateImpeded(int code) {
    if (m_impededPrompt != nullptr)
        return;
    if (code == m_lastImpediment && m_dismissedOnce) {
        const uint64_t now = s_clock();
        if (now >= m_lastDismissal && now - m_lastDismissal < kImpedimentQuietSeconds)
            return;
    }
    QString text;
    switch (code) {
    case 801:
        text = tr("There is not enough disk space to continue. Please free up space to continue.");
        break;
    case 802:
        text = tr("The installation disk has been ejected. Please reinsert the disk to continue.");
        break;
    case 803:
        text = tr("The network has been disconnected. Please reconnect to continue.");
        break;
    default:
        text = tr("An unknown error( %1 ) has occured when attempting to download data.").arg(code);
        break;
    }
    m_impededPrompt = new Prompt(text, Prompt::Ok | Prompt::Cancel);
    m_impededPrompt->setModal(false);
    bool ret = connect(m_impededPrompt, &QDialog::accepted, this, &ProgressScreen::onUpdateImpededOk);
    VESTRANE_ASSERT(ret);
    ret = connect(m_impededPrompt, &QDialog::rejected, this, &ProgressScreen::onUpdateImpededCancel);
    VESTRANE_ASSERT(ret);
    m_impededPrompt->show();  // the product image becomes its window icon
    m_lastImpediment = code;
}

void ProgressScreen::dropImpededPrompt() {
    // The prompt may be inside its own accepted() or rejected() now: it is
    // deleted once that returns, and says nothing more to this screen.
    m_impededPrompt->disconnect(this);
    m_impededPrompt->hide();
    m_impededPrompt->deleteLater();
    m_impededPrompt = nullptr;
}

void ProgressScreen::onUpdateImpededOk() {
    if (m_impededPrompt == nullptr)
        return;
    dropImpededPrompt();
    m_lastDismissal = s_clock();
    m_dismissedOnce = true;
}

void ProgressScreen::onUpdateImpededCancel() {
    if (m_impededPrompt == nullptr)
        return;
    dropImpededPrompt();
    if (m_state == 1)
        emit userRequestedCancelInstall();
    else
        emit exitApproved();
}

void ProgressScreen::onUpdateNotImpeded() {
    if (m_impededPrompt == nullptr)
        return;
    dropImpededPrompt();
    m_lastDismissal = s_clock();
    m_dismissedOnce = true;
}

// ---- Web pages ----

QString ProgressScreen::launcherWebBase() { return tr(kLauncherWebBaseSource); }

bool ProgressScreen::isUnderWebBase(const QUrl& url, const QUrl& base) {
    if (!url.isValid() || !base.isValid() || base.host().isEmpty())
        return false;
    const QUrl link = url.adjusted(QUrl::NormalizePathSegments);
    const QUrl root = base.adjusted(QUrl::NormalizePathSegments);
    const int defaultPort = root.scheme() == QLatin1String("https") ? 443 : 80;
    return link.scheme() == root.scheme() && link.host() == root.host() &&
           link.port(defaultPort) == root.port(defaultPort) &&
           pathIsUnder(link.path(QUrl::FullyEncoded), root.path(QUrl::FullyEncoded));
}

void ProgressScreen::showWebPage(const QUrl& url) {
    if (m_slideshowWidget != nullptr)
        m_slideshowWidget->hide();
    m_nextSlideButton->hide();
    m_prevSlideButton->hide();
    QVWebView* shown;
    if (m_webViewToggle) {
        m_secondWebView->hide();
        shown = m_webView;
    } else {
        m_webView->hide();
        shown = m_secondWebView;
    }
    shown->show();
    shown->loadUrl(url);
    shown->setEnabled(true);
    m_webViewToggle = !m_webViewToggle;
}

void ProgressScreen::showNewsPage() { showWebPage(QUrl(CorvanaCommon::productLink(2))); }

void ProgressScreen::showPatchNotesPage(const QString& version) {
    QUrl url(CorvanaCommon::productLink(1));
    QUrlQuery query(url);
    // Encoded here, so '&', '#', '+' and '%' in the text stay part of the value.
    query.addQueryItem(QStringLiteral("version"), QString::fromUtf8(QUrl::toPercentEncoding(version)));
    url.setQuery(query);
    showWebPage(url);
}

void ProgressScreen::onShowPatchNotes(QString version) { showPatchNotesPage(version); }

void ProgressScreen::onWebLinkClicked(QUrl url) {
    if (isUnderWebBase(url, QUrl(launcherWebBase()))) {
        showWebPage(url);
        return;
    }
    Sound::playOnce(":ExternalLink.wav", 100);
    const QByteArray text = url.toEncoded();
    CorvanaCommon::openURL(text.constData());
}

// The game is installed (or playable): leaving needs no confirmation now.
void ProgressScreen::onInstallCompleted() { dismissCancelPrompt(); }

void ProgressScreen::onExitVerified() { emit exitApproved(); }

// ---- Slides ----

void ProgressScreen::setSlides(const QStringList& paths) {
    if (m_slideshow != nullptr)
        m_slideshow->deleteLater();
    m_slideshow = new Slideshow(kSecondsPerSlide);
    for (const QString& path : paths)
        m_slideshow->addSlide(path);
    bool ret = connect(this, &ProgressScreen::nextSlideRequested, m_slideshow, &Slideshow::onNextSlideFast);
    VESTRANE_ASSERT(ret);
    ret = connect(this, &ProgressScreen::prevSlideRequested, m_slideshow, &Slideshow::onPrevSlideFast);
    VESTRANE_ASSERT(ret);
    ret = connect(m_slideshow, &Slideshow::slideChanged, this, &ProgressScreen::onSlideChanged);
    VESTRANE_ASSERT(ret);
    ret = connect(m_slideshow, &Slideshow::fadeImage, this, &ProgressScreen::slideshowFadeImage);
    VESTRANE_ASSERT(ret);
    ret = connect(m_slideshow, &Slideshow::fadeText, this, &ProgressScreen::slideshowFadeText);
    VESTRANE_ASSERT(ret);
    ret = connect(m_slideshow, &Slideshow::reachedBeginning, this, &ProgressScreen::onFirstSlideReached);
    VESTRANE_ASSERT(ret);
    ret = connect(m_slideshow, &Slideshow::reachedEnd, this, &ProgressScreen::onLastSlideReached);
    VESTRANE_ASSERT(ret);
}

void ProgressScreen::startSlideshow() {
    if (m_slideshow == nullptr)
        return;
    m_slideshowWidget->show();
    m_nextSlideButton->show();
    m_prevSlideButton->show();
    m_slideshow->start();
}

void ProgressScreen::on_nextSlideButton_clicked() {
    m_prevSlideButton->setEnabled(true);
    emit nextSlideRequested();
}

void ProgressScreen::on_prevSlideButton_clicked() {
    m_nextSlideButton->setEnabled(true);
    emit prevSlideRequested();
}

void ProgressScreen::onSlideChanged(QString path, QString caption, bool front) {
    (front ? m_slideFront : m_slideBack)->setImage(path);
    m_caption->setText(caption);
    m_caption->setVisible(!caption.isEmpty());
}

void ProgressScreen::slideshowFadeImage(qreal opacity) { m_slideFront->setOpacity(opacity); }

void ProgressScreen::slideshowFadeText(qreal opacity) { m_caption->setOpacity(opacity); }

void ProgressScreen::onFirstSlideReached() { m_prevSlideButton->setEnabled(false); }

void ProgressScreen::onLastSlideReached() { m_nextSlideButton->setEnabled(false); }
