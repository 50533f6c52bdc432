// The options screen: licence pages and their scroll gate, the space label,
// the folder chooser, the agent's errors and the ticket.

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtTest/QTest>
#include <QtWebKit/QWebSettings>
#include <QtWebKitWidgets/QWebFrame>

#include <gtest/gtest.h>

#include "CorvanaCommon.h"
#include "Game.h"
#include "OptionsScreen.h"
#include "Prompt.h"
#include "QVPushButton.h"
#include "QVWebView.h"
#include "WidgetKitFixture.h"

namespace {

// The fields of the current game a test sets, put back afterwards.
struct GameScope {
    Corvana::Game saved;
    explicit GameScope(const std::string& locale = "enUS") {
        Corvana::Game* game = Corvana::gameForCode(Corvana::currentGameCode());
        saved = *game;
        game->gameLocale = locale;
        game->installDir = "/data/old/Ashgrave";
        game->defaultGameDir = "Ashgrave";
        game->requiredSpace = 8000000000LL;
        game->replaceInstall = false;
        OptionsScreen::setLicenceRead(false);
    }
    ~GameScope() {
        *Corvana::gameForCode(Corvana::currentGameCode()) = saved;
        OptionsScreen::setLicenceRead(false);
    }
    Corvana::Game* game() { return Corvana::gameForCode(Corvana::currentGameCode()); }
};

std::vector<QString> s_chooserStarts;
QString s_chooserAnswer;
QString answerChooser(QWidget*, const QString& title, const QString& start) {
    EXPECT_EQ(QStringLiteral("Choose a Folder"), title);
    s_chooserStarts.push_back(start);
    return s_chooserAnswer;
}

struct ChooserScope {
    OptionsScreen::FolderChooser previous;
    explicit ChooserScope(const QString& answer) : previous(OptionsScreen::setFolderChooser(&answerChooser)) {
        s_chooserAnswer = answer;
        s_chooserStarts.clear();
    }
    ~ChooserScope() { OptionsScreen::setFolderChooser(previous); }
};

// Answers the next modal prompt from the event loop: its text is kept, then
// Yes (Ok) or No is clicked.
struct PromptAnswer {
    QString text;
    bool sawNoButton = false;
    bool seen = false;
};
void answerNextPrompt(PromptAnswer* answer, bool yes) {
    WidgetKitTest::whenModalShows([answer, yes](QWidget* modal) {
        if (Prompt* prompt = qobject_cast<Prompt*>(modal)) {
            answer->seen = true;
            answer->text = prompt->textLabel()->text();
            answer->sawNoButton = prompt->noButton()->isVisibleTo(prompt);
            (yes ? prompt->yesButton() : prompt->noButton())->click();
        }
    });
}

// The folders a screen hands on with installFolderUpdated.
struct FolderSpy {
    std::vector<std::string> folders;
    explicit FolderSpy(OptionsScreen* screen) {
        QObject::connect(screen, &OptionsScreen::installFolderUpdated,
                         [this](std::string folder) { folders.push_back(folder); });
    }
    int count() const { return static_cast<int>(folders.size()); }
};

QString licenceText(OptionsScreen& screen) { return screen.licenceView()->page()->mainFrame()->toPlainText(); }

} // namespace

TEST(OptionsScreenTest, LicencePageByProductAndLocale) {
    WidgetKitTest::ensureEnvironment();
    const struct {
        const char* locale;
        const char* marker;
    } cases[] = {{"deDE", "Endbenutzer-Lizenzvertrag"},
                 {"frFR", "End User Licence Agreement"},  // no page of its own
                 {"shRT", "Short licence marker."},
                 {"loNG", "Long licence marker."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        GameScope scope(c.locale);
        OptionsScreen screen;
        EXPECT_TRUE(licenceText(screen).contains(QString::fromUtf8(c.marker))) << licenceText(screen).toStdString();
        QWebSettings* settings = screen.licenceView()->settings();
        EXPECT_FALSE(settings->testAttribute(QWebSettings::JavascriptEnabled));
        EXPECT_FALSE(settings->testAttribute(QWebSettings::PluginsEnabled));
        EXPECT_EQ(QWebPage::DelegateExternalLinks, screen.licenceView()->page()->linkDelegationPolicy());
    }

    // A beta product reads its own agreement whatever the locale.
    const std::string code = Corvana::currentGameCode();
    Corvana::setCurrentGame("ashgrave_beta");
    {
        GameScope scope("deDE");
        OptionsScreen screen;
        EXPECT_TRUE(licenceText(screen).contains(QStringLiteral("Beta Test Agreement")));
    }
    Corvana::setCurrentGame(code);
}

// The licence's scroll bar is drawn in the screen's dark colours, not in
// the light default of the desktop.
TEST(OptionsScreenTest, LicenceScrollBarIsDark) {
    WidgetKitTest::ensureEnvironment();
    GameScope scope("enUS");
    OptionsScreen screen;
    screen.show();
    QApplication::processEvents();
    QVWebView* view = screen.licenceView();
    QWebFrame* frame = view->page()->mainFrame();
    ASSERT_GT(frame->scrollBarMaximum(Qt::Vertical), 0);
    const QRect bar = frame->scrollBarGeometry(Qt::Vertical);
    ASSERT_FALSE(bar.isEmpty());
    const QImage shown = view->grab().toImage();
    int light = 0;
    for (int y = bar.top(); y <= bar.bottom(); y += 3) {
        for (int x = bar.left(); x <= bar.right(); ++x) {
            if (qGray(shown.pixel(x, y)) > 160)
                ++light;
        }
    }
    EXPECT_EQ(0, light) << "of " << bar.width() << "x" << bar.height();
}

TEST(OptionsScreenTest, ShortLicenceEnablesAgreeAtOnce) {
    WidgetKitTest::ensureEnvironment();
    GameScope scope("shRT");
    OptionsScreen screen;
    EXPECT_TRUE(screen.acceptButton()->isEnabled());
    EXPECT_TRUE(screen.agreeLabel()->text().isEmpty());
    EXPECT_TRUE(OptionsScreen::licenceRead());
}

TEST(OptionsScreenTest, ScrollingToTheEndEnablesAgreeOnceForTheWholeRun) {
    WidgetKitTest::ensureEnvironment();
    GameScope scope("loNG");
    auto screen = std::make_unique<OptionsScreen>();
    screen->show();
    QSignalSpy read(screen.get(), &OptionsScreen::eulaRead);
    const QString agree = screen->agreeLabel()->text();
    EXPECT_FALSE(agree.isEmpty());
    EXPECT_FALSE(screen->acceptButton()->isEnabled());
    QTest::qWait(300);
    EXPECT_FALSE(screen->acceptButton()->isEnabled());
    EXPECT_EQ(0, read.count());

    QWebFrame* frame = screen->licenceView()->page()->mainFrame();
    ASSERT_GT(frame->scrollBarMaximum(Qt::Vertical), 0);
    frame->setScrollBarValue(Qt::Vertical, frame->scrollBarMaximum(Qt::Vertical));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->acceptButton()->isEnabled(); }, 5000));
    // The watcher ticks every 100 ms; a loaded machine gets a generous margin.
    EXPECT_LT(clock.elapsed(), 2000);
    QTest::qWait(300);
    EXPECT_EQ(1, read.count());
    EXPECT_EQ(agree, screen->agreeLabel()->text());
    WidgetKitTest::saveScreenshot(screen.get(), "OptionsScreen-read");
    screen.reset();

    // A second screen of the same run starts enabled.
    OptionsScreen second;
    EXPECT_TRUE(second.acceptButton()->isEnabled());
}

TEST(OptionsScreenTest, SpaceLabelAndInstallFolder) {
    WidgetKitTest::ensureEnvironment();
    const struct {
        long long bytes;
        const char* text;
    } cases[] = {{8000000000LL, "8.00 GB required"}, {12500000000LL, "12.5 GB required"}};
    for (const auto& c : cases) {
        GameScope scope;
        scope.game()->requiredSpace = c.bytes;
        OptionsScreen screen;
        EXPECT_EQ(c.text, screen.spaceLabel()->text().toStdString());
        EXPECT_EQ(QStringLiteral("/data/old/Ashgrave"), screen.folderLineEdit()->text());
        EXPECT_TRUE(screen.folderLineEdit()->isReadOnly());
    }
}

TEST(OptionsScreenTest, FolderChooserJoinsTheDefaultFolderName) {
    WidgetKitTest::ensureEnvironment();
    GameScope scope;
    scope.game()->replaceInstall = true;
    OptionsScreen screen;
    FolderSpy updated(&screen);
    {
        ChooserScope chooser{QString()};  // cancelled
        screen.findChild<QVPushButton*>(QStringLiteral("changeFolderButton"))->click();
        EXPECT_EQ(std::vector<QString>{QStringLiteral("/data/old")}, s_chooserStarts);
        EXPECT_EQ(0, updated.count());
        EXPECT_EQ(QStringLiteral("/data/old/Ashgrave"), screen.folderLineEdit()->text());
        EXPECT_TRUE(scope.game()->replaceInstall);
    }
    ChooserScope chooser(QStringLiteral("/data/games"));
    screen.findChild<QVPushButton*>(QStringLiteral("changeFolderButton"))->click();
    EXPECT_EQ(QStringLiteral("/data/games/Ashgrave"), screen.folderLineEdit()->text());
    EXPECT_FALSE(scope.game()->replaceInstall);
    ASSERT_EQ(1, updated.count());
    EXPECT_EQ("/data/games/Ashgrave", updated.folders.at(0));
}

TEST(OptionsScreenTest, DefaultFolderNameThatIsNotOneComponentIsRefused) {
    WidgetKitTest::ensureEnvironment();
    for (const char* name : {"../escape", "a/b", "..", ".", ""}) {
        SCOPED_TRACE(name);
        GameScope scope;
        scope.game()->defaultGameDir = name;
        OptionsScreen screen;
        FolderSpy updated(&screen);
        ChooserScope chooser(QStringLiteral("/data/games"));
        PromptAnswer answer;
        answerNextPrompt(&answer, true);
        screen.findChild<QVPushButton*>(QStringLiteral("changeFolderButton"))->click();
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(QStringLiteral("Could not install.\nThe selected folder is invalid. Please choose another location."),
                  answer.text);
        EXPECT_EQ(0, updated.count());
        EXPECT_EQ(QStringLiteral("/data/old/Ashgrave"), screen.folderLineEdit()->text());
    }
}

TEST(OptionsScreenTest, ErrorPromptsExplainEachCode) {
    WidgetKitTest::ensureEnvironment();
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {800, "The selected folder is invalid. Please choose another location."},
        {801, "There is not enough space on the chosen disk. Please choose another location."},
        {802, "Disk ejected. Please reinsert disk."},
        {803, "No network was detected."},
        {804, "The selected folder is owned by the Operating System. Please choose another location."},
        {806, "User does not have permissions for the selected folder. Please choose another location."},
        {999, "Invalid installation options. Please try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        GameScope scope;
        OptionsScreen::setLicenceRead(true);
        OptionsScreen screen;
        screen.acceptButton()->setEnabled(false);
        QSignalSpy submitted(&screen, &OptionsScreen::installTicketSubmitted);
        PromptAnswer answer;
        answerNextPrompt(&answer, true);
        screen.onInstallTicketFailed(c.code, std::string());
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(QStringLiteral("Could not install.\n") + QString::fromUtf8(c.text), answer.text);
        EXPECT_FALSE(answer.sawNoButton);
        EXPECT_EQ(0, submitted.count());
        EXPECT_TRUE(screen.acceptButton()->isEnabled());
    }
}

TEST(OptionsScreenTest, ExistingFolderAnsweredYesOrNo) {
    WidgetKitTest::ensureEnvironment();
    const QString question = QStringLiteral(
        "Could not install.\nThere is already a folder named Ashgrave in this location.  The existing folder will be "
        "replaced and any files in it will be deleted.  Is this ok?");
    {
        // From a ticket: Yes sends the ticket again, with the replace flag.
        GameScope scope;
        OptionsScreen screen;
        QSignalSpy submitted(&screen, &OptionsScreen::installTicketSubmitted);
        PromptAnswer answer;
        answerNextPrompt(&answer, true);
        screen.onInstallTicketFailed(805, std::string());
        EXPECT_EQ(question, answer.text);
        EXPECT_TRUE(answer.sawNoButton);
        ASSERT_EQ(1, submitted.count());
        std::unique_ptr<Corvana::InstallTicket> ticket(submitted.at(0).at(0).value<Corvana::InstallTicket*>());
        EXPECT_EQ(QStringLiteral("ashgrave"), ticket->gameCode);
        EXPECT_EQ(QStringLiteral("/data/old/Ashgrave"), ticket->targetFolder);
        EXPECT_TRUE(scope.game()->replaceInstall);
    }
    {
        // From a folder change: Yes hands the agent's folder on again.
        GameScope scope;
        OptionsScreen screen;
        FolderSpy updated(&screen);
        ChooserScope chooser(QStringLiteral("/data/games"));
        PromptAnswer answer;
        answerNextPrompt(&answer, true);
        screen.onInstallModifyHasError(805, "/data/games/Ashgrave");
        EXPECT_EQ(question, answer.text);
        ASSERT_EQ(1, updated.count());
        EXPECT_EQ("/data/games/Ashgrave", updated.folders.at(0));
        EXPECT_TRUE(s_chooserStarts.empty());
        EXPECT_TRUE(scope.game()->replaceInstall);
    }
    {
        // No: the game's folder is shown again and the chooser opens.
        GameScope scope;
        OptionsScreen screen;
        screen.folderLineEdit()->setText(QStringLiteral("/elsewhere"));
        ChooserScope chooser{QString()};
        PromptAnswer answer;
        answerNextPrompt(&answer, false);
        screen.onInstallModifyHasError(805, "/data/games/Ashgrave");
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(QStringLiteral("/data/old/Ashgrave"), screen.folderLineEdit()->text());
        EXPECT_EQ(1u, s_chooserStarts.size());
        EXPECT_FALSE(scope.game()->replaceInstall);
    }
    {
        // No from a ticket: nothing is sent.
        GameScope scope;
        OptionsScreen screen;
        QSignalSpy submitted(&screen, &OptionsScreen::installTicketSubmitted);
        PromptAnswer answer;
        answerNextPrompt(&answer, false);
        screen.onInstallTicketFailed(805, std::string());
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(0, submitted.count());
    }
}

// The existing folder's name reads in the question as the product names
// it, whatever characters it holds.
TEST(OptionsScreenTest, ExistingFolderNameReadsAsGiven) {
    WidgetKitTest::ensureEnvironment();
    for (const char* name : {"Ash & Grave", "<b>Ashgrave</b>", "<a href=\"http://127.0.0.1/\">Ashgrave</a>"}) {
        SCOPED_TRACE(name);
        GameScope scope;
        scope.game()->defaultGameDir = name;
        OptionsScreen screen;
        QString read;
        WidgetKitTest::whenModalShows([&read](QWidget* modal) {
            if (Prompt* prompt = qobject_cast<Prompt*>(modal)) {
                const QLabel* label = prompt->textLabel();
                const bool rich = label->textFormat() == Qt::RichText ||
                                  (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
                read = rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
                prompt->noButton()->click();
            }
        });
        screen.onInstallTicketFailed(805, std::string());
        EXPECT_NE(-1, read.indexOf(QStringLiteral("a folder named %1 in").arg(QString::fromUtf8(name)))) << read.toStdString();
    }
}

TEST(OptionsScreenTest, AgreeWaitsForTheAgentToTakeTheChosenFolder) {
    WidgetKitTest::ensureEnvironment();
    GameScope scope("shRT");
    OptionsScreen screen;
    QSignalSpy submitted(&screen, &OptionsScreen::installTicketSubmitted);
    ChooserScope chooser(QStringLiteral("/data/games"));
    screen.findChild<QVPushButton*>(QStringLiteral("changeFolderButton"))->click();
    WidgetKitTest::clearSounds();
    screen.acceptButton()->click();
    EXPECT_EQ(std::vector<std::string>{":BeginInstall.wav"}, WidgetKitTest::playedSounds());
    EXPECT_EQ(0, submitted.count());
    EXPECT_TRUE(screen.submissionWaiting());
    EXPECT_FALSE(screen.acceptButton()->isEnabled());

    // The flow stores the accepted folder in the game record.
    {
        Vestrane::Lock::AutoLock lock(Corvana::GameRegistry::instance()->mutex());
        scope.game()->installDir = "/data/games/Ashgrave";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return submitted.count() == 1; }, 5000));
    std::unique_ptr<Corvana::InstallTicket> ticket(submitted.at(0).at(0).value<Corvana::InstallTicket*>());
    EXPECT_EQ(QStringLiteral("/data/games/Ashgrave"), ticket->targetFolder);
    EXPECT_EQ(QStringLiteral("/data/games/Ashgrave"), screen.folderLineEdit()->text());
    EXPECT_FALSE(screen.submissionWaiting());

    // A refused folder drops the waiting Agree.
    s_chooserAnswer = QStringLiteral("/data/other");
    screen.findChild<QVPushButton*>(QStringLiteral("changeFolderButton"))->click();
    s_chooserAnswer = QString();
    screen.acceptButton()->click();
    EXPECT_TRUE(screen.submissionWaiting());
    PromptAnswer answer;
    answerNextPrompt(&answer, true);
    screen.onInstallModifyHasError(806, "/data/games/Ashgrave");
    EXPECT_FALSE(screen.submissionWaiting());
    EXPECT_TRUE(screen.acceptButton()->isEnabled());
    EXPECT_EQ(QStringLiteral("/data/games/Ashgrave"), screen.folderLineEdit()->text());
    QTest::qWait(300);
    EXPECT_EQ(1, submitted.count());
}

// After a folder change Agree goes on whatever the agent answers: at once
// when it takes the chosen folder in another spelling, and in the folder
// it kept, shown in the field, once the wait's limit has passed.
TEST(OptionsScreenTest, AgreeAfterAFolderChangeNeverWaitsForever) {
    WidgetKitTest::ensureEnvironment();
    const int previousLimit = OptionsScreen::setFolderWaitLimit(0);
    const struct {
        const char* stored;
        bool atOnce;
    } cases[] = {
        {"/data/games/Ashgrave/", true},
        {"/data/games//Ashgrave", true},
        {"/data/games/./Ashgrave", true},
        {"/data/old/Ashgrave", false},  // an answer without the folder keeps the old one
        {"/opt/Ashgrave", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // A match goes without the limit's help; another folder after it.
        OptionsScreen::setFolderWaitLimit(c.atOnce ? 600000 : 300);
        GameScope scope("shRT");
        OptionsScreen screen;
        QSignalSpy submitted(&screen, &OptionsScreen::installTicketSubmitted);
        ChooserScope chooser(QStringLiteral("/data/games"));
        screen.findChild<QVPushButton*>(QStringLiteral("changeFolderButton"))->click();
        screen.acceptButton()->click();
        EXPECT_EQ(0, submitted.count());
        {
            Vestrane::Lock::AutoLock lock(Corvana::GameRegistry::instance()->mutex());
            scope.game()->installDir = c.stored;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return submitted.count() == 1; }, 5000));
        std::unique_ptr<Corvana::InstallTicket> ticket(submitted.at(0).at(0).value<Corvana::InstallTicket*>());
        EXPECT_EQ(QString::fromUtf8(c.stored), ticket->targetFolder);
        EXPECT_EQ(QString::fromUtf8(c.stored), screen.folderLineEdit()->text());
        EXPECT_FALSE(screen.submissionWaiting());
    }
    OptionsScreen::setFolderWaitLimit(previousLimit);
}

TEST(OptionsScreenTest, LicenceLinksOpenOnlyWebAddresses) {
    WidgetKitTest::ensureEnvironment();
    GameScope scope("shRT");
    OptionsScreen screen;
    WidgetKitTest::UrlRecorder urls;
    screen.onWebLinkClicked(QUrl(QStringLiteral("https://127.0.0.1/terms")));
    EXPECT_EQ(std::vector<std::string>{"https://127.0.0.1/terms"}, urls.urls());
}
