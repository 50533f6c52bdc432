// The frameless dialog base, Prompt and the simple dialogs, on real widgets.

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QResource>
#include <QScreen>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "ConnectionInfoDialog.h"
#include "CorvanaCommon.h"
#include "Game.h"
#include "ProductSpecific.h"
#include "DownloaderPreferenceDialog.h"
#include "LanguageSelectionDialog.h"
#include "MainWindowPointer.h"
#include "MinimumSpecificationsDialog.h"
#include "Prompt.h"
#include "QFramelessDialog.h"
#include "QVPushButton.h"
#include "RelaunchDialog.h"
#include "WidgetKitFixture.h"

namespace {

// Stands where the main window stands: it counts the keys it is sent.
class KeyCountingWindow : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class KeyCountingDialog : public QFramelessDialog {
public:
    using QFramelessDialog::QFramelessDialog;
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Control)
            keys.push_back(event->key());
        QFramelessDialog::keyPressEvent(event);
    }
};

struct MainWindowScope {
    KeyCountingWindow window;
    MainWindowScope() {
        window.resize(640, 480);
        window.move(80, 60);
        window.show();
        Corvana::setMainWindow(&window);
    }
    ~MainWindowScope() { Corvana::setMainWindow(nullptr); }
};

using WidgetKitTest::whenModalShows;

} // namespace

TEST(FramelessDialog, DragAndKeepOnScreen) {
    WidgetKitTest::ensureEnvironment();
    QFramelessDialog dialog;
    EXPECT_EQ(Qt::Dialog | Qt::FramelessWindowHint, dialog.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    dialog.resize(300, 200);
    dialog.setModal(true);
    dialog.show();
    const QRect available = dialog.screen()->availableGeometry();

    // A right press starts no drag; its release still pulls a window that
    // shows only 10 px back to 50 px inside.
    dialog.move(available.right() + 1 - 10, available.top() + 40);
    QTest::mousePress(&dialog, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(dialog.isDragging());
    QTest::mouseRelease(&dialog, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(available.right() + 1 - 50, dialog.frameGeometry().left());
    EXPECT_EQ(available.top() + 40, dialog.frameGeometry().top());

    // A left drag moves the window with the mouse.
    dialog.move(100, 100);
    const QPoint start = dialog.mapToGlobal(QPoint(20, 20));
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(20, 20), start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    EXPECT_TRUE(dialog.isDragging());
    QMouseEvent move(QEvent::MouseMove, QPoint(50, 40), start + QPoint(30, 20), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    EXPECT_EQ(QPoint(130, 120), dialog.frameGeometry().topLeft());
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(50, 40), start + QPoint(30, 20), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    EXPECT_FALSE(dialog.isDragging());
    EXPECT_EQ(QPoint(130, 120), dialog.frameGeometry().topLeft());
}

TEST(FramelessDialog, MuteKeysGoToTheMainWindow) {
    WidgetKitTest::ensureEnvironment();
    MainWindowScope main;
    KeyCountingDialog dialog;
    EXPECT_EQ(&main.window, dialog.parentWidget());
    dialog.setModal(true);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_M, Qt::ControlModifier);
    QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&dialog, Qt::Key_M);
    EXPECT_EQ((std::vector<int>{Qt::Key_M, Qt::Key_S}), main.window.keys);
    EXPECT_EQ((std::vector<int>{Qt::Key_M, Qt::Key_S, Qt::Key_M}), dialog.keys);  // seen, then handed on
}

TEST(FramelessDialog, NonModalDialogOpensCentredAndDetached) {
    WidgetKitTest::ensureEnvironment();
    MainWindowScope main;
    QFramelessDialog* dialog = new QFramelessDialog;
    dialog->resize(200, 100);
    dialog->show();
    QApplication::processEvents();
    EXPECT_EQ(nullptr, dialog->parentWidget());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Qt::Dialog, dialog->windowType());  // still a dialog once parentless
    const QPoint offset = main.window.geometry().center() - dialog->geometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    // The product's image became the icon.
    EXPECT_FALSE(dialog->windowIcon().isNull());
    delete dialog;
}

TEST(PromptDialog, FlagsChooseTheButtons) {
    WidgetKitTest::ensureEnvironment();
    const struct { int flags; const char* yes; const char* no; } cases[] = {
        {Prompt::Ok, "Ok", nullptr},
        {Prompt::Yes, "Yes", nullptr},
        {Prompt::Yes | Prompt::No, "Yes", "No"},
        {Prompt::Ok | Prompt::Cancel, "Ok", "Cancel"},
        {0, nullptr, nullptr},
        {Prompt::Yes | Prompt::Ok, "Ok", nullptr},
        {Prompt::No | Prompt::Cancel, nullptr, "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Prompt prompt(QStringLiteral("Question"), c.flags);
        EXPECT_EQ(c.yes != nullptr, !prompt.yesButton()->isHidden());
        EXPECT_EQ(c.no != nullptr, !prompt.noButton()->isHidden());
        if (c.yes != nullptr) {
            EXPECT_EQ(QLatin1String(c.yes), prompt.yesButton()->text());
        }
        if (c.no != nullptr) {
            EXPECT_EQ(QLatin1String(c.no), prompt.noButton()->text());
        }
        EXPECT_EQ(QStringLiteral("Question"), prompt.textLabel()->text());
        EXPECT_TRUE(prompt.textLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    Prompt shown(QStringLiteral("An unknown error occurred.  Please restart the program."), Prompt::Yes | Prompt::No);
    shown.show();
    WidgetKitTest::saveScreenshot(&shown, "prompt-yes-no");
}

// What a person reads in a label: its text as markup when the label takes
// it for rich text, else the text itself.
QString readText(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// The prompts' texts carry values from outside the program (a folder, the
// scrivel's path, the agent's message): each reads exactly as given.
TEST(PromptDialog, OutsideValuesReadAsGiven) {
    WidgetKitTest::ensureEnvironment();
    const char* const texts[] = {
        "Missing installer scrivel file: /games/<b>x</b>/Ashgrave.scrivel",
        "Vestrane Launcher: Ash & Grave &amp; friends",
        "<a href=\"http://127.0.0.1/\">Click</a> was refused",
        "Could not install.\n<i>Ash</i> & <b>Grave</b>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Prompt prompt(QString::fromUtf8(text), Prompt::Ok);
        EXPECT_EQ(text, readText(prompt.textLabel()).toStdString());
    }
}

// The buttons stand symmetric about the prompt's middle: one alone in it.
TEST(PromptDialog, ButtonsStandInTheMiddle) {
    WidgetKitTest::ensureEnvironment();
    for (int flags : {int(Prompt::Ok), int(Prompt::Yes), int(Prompt::Cancel), Prompt::Yes | Prompt::No,
                      Prompt::Ok | Prompt::Cancel}) {
        SCOPED_TRACE(flags);
        Prompt prompt(QStringLiteral("Question"), flags);
        prompt.show();
        int left = prompt.width(), right = 0;
        for (QWidget* button : {static_cast<QWidget*>(prompt.yesButton()), static_cast<QWidget*>(prompt.noButton())}) {
            if (button->isVisible()) {
                left = std::min(left, button->x());
                right = std::max(right, button->x() + button->width());
            }
        }
        EXPECT_LE(std::abs(left - (prompt.width() - right)), 1) << left << " " << right;
    }
}

TEST(PromptDialog, EscapeRejectsAndButtonsAnswer) {
    WidgetKitTest::ensureEnvironment();
    {
        Prompt prompt(QStringLiteral("Done."), Prompt::Ok);
        whenModalShows([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        EXPECT_EQ(QDialog::Rejected, prompt.exec());
    }
    {
        Prompt prompt(QStringLiteral("Sure?"), Prompt::Ok | Prompt::Cancel);
        whenModalShows([&prompt](QWidget*) { prompt.yesButton()->click(); });
        EXPECT_EQ(QDialog::Accepted, prompt.exec());
    }
    {
        Prompt prompt(QStringLiteral("Sure?"), Prompt::Ok | Prompt::Cancel);
        whenModalShows([&prompt](QWidget*) { prompt.noButton()->click(); });
        EXPECT_EQ(QDialog::Rejected, prompt.exec());
    }
}

TEST(RelaunchDialogTest, ModesTextsAndKeys) {
    WidgetKitTest::ensureEnvironment();
    MainWindowScope main;
    RelaunchDialog dialog(&main.window);
    EXPECT_EQ(QStringLiteral("A critical update is available for the Ashgrave launcher. Please restart the launcher to "
                             "automatically apply the update."),
              dialog.criticalText()->text());
    EXPECT_TRUE(dialog.relaunchText()->text().startsWith(QStringLiteral("An update is available for the Ashgrave launcher.")));
    const struct { bool critical; const char* title; const char* button; bool skip; } cases[] = {
        {true, "Update Required", "Restart Launcher", false},
        {false, "Update Available", "Restart", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.critical);
        dialog.setCritical(c.critical);
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(QLatin1String(c.title), dialog.titleBar()->text());
        EXPECT_EQ(QLatin1String(c.button), dialog.relaunchButton()->text());
        EXPECT_EQ(c.skip, dialog.skipButton()->isVisible());
        EXPECT_EQ(c.critical, dialog.criticalText()->isVisible());
        EXPECT_EQ(!c.critical, dialog.relaunchText()->isVisible());
        WidgetKitTest::saveScreenshot(&dialog, c.critical ? "relaunch-critical" : "relaunch-optional");
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_M, Qt::ControlModifier);
        EXPECT_TRUE(main.window.keys.empty());
    }
    bool relaunched = false;
    QObject::connect(&dialog, &QDialog::accepted, [&] { relaunched = true; });
    dialog.relaunchButton()->click();
    EXPECT_TRUE(relaunched);
}

TEST(MinimumSpecificationsDialogTest, LinesStandInReverseAndMoreInfoOpensLinkZero) {
    WidgetKitTest::ensureEnvironment();
    WidgetKitTest::UrlRecorder urls;
    {
        MinimumSpecificationsDialog dialog(true);
        EXPECT_EQ(QStringLiteral("Below Minimum Specifications"), dialog.titleBar()->text());
        for (const char* line : {"A", "B", "C"})
            dialog.addRequirement(QLatin1String(line));
        QVBoxLayout* layout = dialog.errorLayout();
        ASSERT_EQ(5, layout->count());
        EXPECT_EQ(dialog.requiredLabel(), layout->itemAt(0)->widget());
        std::string order;
        for (int i = 1; i <= 3; ++i)
            order += qobject_cast<QLabel*>(layout->itemAt(i)->widget())->text().toStdString();
        EXPECT_EQ("CBA", order);
        EXPECT_NE(nullptr, layout->itemAt(4)->spacerItem());
        dialog.setModal(true);
        dialog.show();
        dialog.findChild<QVPushButton*>(QStringLiteral("moreInfoButton"))->click();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(1u, urls.urls().size());
        EXPECT_EQ(Corvana::currentProductSpecific()->linkURL(0).toStdString(), urls.urls()[0]);
        WidgetKitTest::saveScreenshot(&dialog, "system-requirements");
        dialog.findChild<QVPushButton*>(QStringLiteral("okButton"))->click();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
    }
    MinimumSpecificationsDialog unable(false);
    EXPECT_EQ(QStringLiteral("Unable to Install"), unable.titleBar()->text());
    EXPECT_TRUE(unable.requiredLabel()->isHidden());
}

TEST(DownloaderPreferenceDialogTest, HasChangedWithFourBoxes) {
    WidgetKitTest::ensureEnvironment();
    DownloaderPreferenceDialog dialog;
    const struct { bool given[4]; int toggle; bool changed; } cases[] = {
        {{true, false, true, false}, -1, false},
        {{true, true, true, true}, -1, false},
        {{false, false, false, false}, 2, true},
        {{true, false, true, false}, 3, true},
        {{true, false, true, false}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toggle);
        dialog.setPreferences(c.given[0], c.given[1], c.given[2], c.given[3]);
        if (c.toggle >= 0) {
            static const char* const names[] = {"enablePeerCheckbox", "ignoreSpeedTestCheckbox",
                                                "backFillWhilePlayingCheckbox", "backFillAfterQuittingCheckbox"};
            dialog.findChild<QCheckBox*>(QLatin1String(names[c.toggle]))->toggle();
        }
        EXPECT_EQ(c.changed, dialog.hasChanged());
    }
    dialog.setPreferences(true, false, true, false);
    EXPECT_TRUE(dialog.isPeerToPeerChecked());
    EXPECT_FALSE(dialog.isIgnoreSpeedTestChecked());
    EXPECT_TRUE(dialog.isBackFillWhilePlayingChecked());
    EXPECT_FALSE(dialog.isBackFillAfterQuittingChecked());
    dialog.setModal(true);
    dialog.show();
    WidgetKitTest::saveScreenshot(&dialog, "downloader-preferences");
}

TEST(DownloaderPreferenceDialogTest, MissingBoxesReadUnchecked) {
    WidgetKitTest::ensureEnvironment();
    // The product's own form holds four boxes; put a two-box form in its
    // place for this test.
    Q_CLEANUP_RESOURCE(corvana);
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(TWO_BOX_FORM_RCC)));
    {
        DownloaderPreferenceDialog dialog;
        EXPECT_EQ(nullptr, dialog.findChild<QCheckBox*>(QStringLiteral("backFillWhilePlayingCheckbox")));
        const struct { bool given[4]; bool changed; } cases[] = {
            {{true, false, true, false}, true},    // back-fill given true reads false
            {{true, false, false, false}, false},
            {{false, true, false, true}, true},
        };
        for (const auto& c : cases) {
            dialog.setPreferences(c.given[0], c.given[1], c.given[2], c.given[3]);
            EXPECT_EQ(c.changed, dialog.hasChanged());
            EXPECT_FALSE(dialog.isBackFillWhilePlayingChecked());
            EXPECT_FALSE(dialog.isBackFillAfterQuittingChecked());
        }
    }
    EXPECT_TRUE(QResource::unregisterResource(QStringLiteral(TWO_BOX_FORM_RCC)));
    Q_INIT_RESOURCE(corvana);
    DownloaderPreferenceDialog product;
    EXPECT_NE(nullptr, product.findChild<QCheckBox*>(QStringLiteral("backFillWhilePlayingCheckbox")));
}

TEST(LanguageSelectionDialogTest, GridOfTwoPerRow) {
    WidgetKitTest::ensureEnvironment();
    LanguageSelectionDialog dialog(nullptr, {"enUS"}, {"enUS", "deDE", "koKR", "zhTW", "frFR"},
                                   {"enUS", "koKR"});
    QGridLayout* grid = dialog.languageGrid();
    ASSERT_NE(nullptr, grid);
    const struct { int row, column; const char* code; bool enabled, checked; } cells[] = {
        {0, 0, "enUS", false, true}, {0, 1, "deDE", true, false}, {1, 0, "koKR", true, true},
        {1, 1, "zhTW", true, false}, {2, 0, "frFR", true, false},
    };
    for (const auto& cell : cells) {
        SCOPED_TRACE(cell.code);
        QLayoutItem* item = grid->itemAtPosition(cell.row, cell.column);
        ASSERT_NE(nullptr, item);
        QCheckBox* box = qobject_cast<QCheckBox*>(item->widget());
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(cell.code, LanguageSelectionDialog::codeOf(box));
        EXPECT_EQ(cell.enabled, box->isEnabled());
        EXPECT_EQ(cell.checked, box->isChecked());
        EXPECT_EQ(CorvanaCommon::languageDisplayName(box->property("locale").toLocale()), box->text());
    }
    EXPECT_EQ(nullptr, grid->itemAtPosition(2, 1));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(35, grid->rowMinimumHeight(row));
    std::vector<std::string> chosen{"stale"};
    dialog.selectedLanguages(chosen);
    EXPECT_EQ((std::vector<std::string>{"enUS", "koKR"}), chosen);
    dialog.show();
    WidgetKitTest::saveScreenshot(&dialog, "language-selection");
}

TEST(LanguageSelectionDialogTest, OkNeedsOneLanguageAndCancelRejects) {
    WidgetKitTest::ensureEnvironment();
    {
        LanguageSelectionDialog dialog(nullptr, {}, {"deDE", "koKR"}, {});
        dialog.setModal(true);
        dialog.show();
        QString prompted;
        whenModalShows([&](QWidget* modal) {
            if (Prompt* prompt = qobject_cast<Prompt*>(modal)) {
                prompted = prompt->textLabel()->text();
                prompt->yesButton()->click();
            }
        });
        dialog.findChild<QVPushButton*>(QStringLiteral("okButton"))->click();
        EXPECT_EQ(QStringLiteral("Please choose at least one language."), prompted);
        EXPECT_TRUE(dialog.isVisible());
        dialog.checkBoxes().at(1)->setChecked(true);
        dialog.findChild<QVPushButton*>(QStringLiteral("okButton"))->click();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        std::vector<std::string> chosen;
        dialog.selectedLanguages(chosen);
        EXPECT_EQ(std::vector<std::string>{"koKR"}, chosen);
    }
    LanguageSelectionDialog dialog(nullptr, {}, {"deDE"}, {});
    whenModalShows([](QWidget* modal) {
        if (qobject_cast<Prompt*>(modal) != nullptr)
            ADD_FAILURE() << "no prompt on cancel";
        else
            modal->findChild<QVPushButton*>(QStringLiteral("cancelButton"))->click();
    });
    EXPECT_EQ(QDialog::Rejected, dialog.exec());
}

TEST(ConnectionInfoDialogTest, ReportTable) {
    WidgetKitTest::ensureEnvironment();
    ConnectionInfoDialog dialog;
    EXPECT_EQ(QSize(650, 330), dialog.size());
    for (int i = 0; i < ConnectionInfoDialog::k_Labels; ++i)
        EXPECT_TRUE(dialog.label(i)->text().isEmpty()) << i;  // the form's samples are cleared
    const QString span = QStringLiteral("<span style=\"color:#fec158\">");
    EXPECT_EQ(span + QStringLiteral("1.25GB</span>"), dialog.numberSpan(1250000000));

    ConnectionInfo busy;
    busy.total = 3;
    busy.completed = 1;
    busy.downloaded = 9250000;
    busy.downloadRate = 4500000;
    busy.localAddress = QStringLiteral("192.168.1.20:3724");
    busy.publicAddress = QStringLiteral("<b>203.0.113.9</b>");
    busy.p2pDownloaded = 1000;
    busy.p2pDownloadRate = 10;
    busy.directDownloaded = 648000000;
    busy.directDownloadRate = 0;
    busy.uploaded = 54500000;
    busy.uploadRate = 2000;

    ConnectionInfo failed = busy;
    failed.error = true;
    ConnectionInfo idle = busy;
    idle.total = 0;
    ConnectionInfo done = busy;
    done.completed = done.total = 5000000000LL;

    const struct { const char* what; const ConnectionInfo* info; std::vector<QString> labels; } cases[] = {
        {"error", &failed, {QStringLiteral("Couldn't get download connection information.")}},
        {"total 0", &idle, {QStringLiteral("There is no download in progress.")}},
        {"one of three", &busy,
         {QStringLiteral("Completed: %1 of %2 ( 33% )").arg(dialog.numberSpan(1), dialog.numberSpan(3)),
          QStringLiteral("Downloaded: ") + span + QStringLiteral("9.25MB</span>"),
          QStringLiteral("Download Rate: ") + span + QStringLiteral("4.50MB</span>/s"),
          QStringLiteral("Local Address: 192.168.1.20:3724"),
          QStringLiteral("Public Address: &lt;b&gt;203.0.113.9&lt;/b&gt;"),
          QStringLiteral("P2P Downloaded: ") + span + QStringLiteral("1.00KB</span>"),
          QStringLiteral("P2P Download Rate: ") + span + QStringLiteral("10.0 Bytes</span>/s"),
          QStringLiteral("Direct Downloaded: ") + span + QStringLiteral("648MB</span>"),
          QStringLiteral("Direct Download Rate: ") + span + QStringLiteral("0.00KB</span>/s"),
          QStringLiteral("Uploaded: ") + span + QStringLiteral("54.5MB</span>"),
          QStringLiteral("Upload Rate: ") + span + QStringLiteral("2.00KB</span>/s")}},
        {"all of it", &done, {}},
    };
    // The first label's total and percentage are joined to stay on one
    // line; read as shown.
    auto shown = [&dialog](int i) {
        QString text = dialog.label(i)->text();
        return i == 0 ? text.replace(QChar(0x00A0), QLatin1Char(' ')).remove(QChar(0x2060)) : text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialog.setConnectionInfo(*c.info);
        if (c.labels.empty()) {
            EXPECT_TRUE(shown(0).endsWith(QStringLiteral("( 100% )")));
            continue;
        }
        for (int i = 0; i < ConnectionInfoDialog::k_Labels; ++i) {
            const QString expected = i < static_cast<int>(c.labels.size()) ? c.labels[i] : QString();
            EXPECT_EQ(expected.toStdString(), shown(i).toStdString()) << i;
        }
    }
    dialog.setConnectionInfo(busy);
    dialog.setModal(true);
    dialog.show();
    WidgetKitTest::saveScreenshot(&dialog, "connection-information");
}

TEST(LanguageSelectionDialogDeathTest, AnExternalFormWithoutTheGridEndsTheProcessWithAReport) {
    WidgetKitTest::ensureEnvironment();
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            // The external file's form gives way to one without the grid.
            QResource::unregisterResource(QStringLiteral(CORVANA_EXTERNAL_RESOURCES));
            QResource::registerResource(QStringLiteral(GRIDLESS_FORM_RCC));
            LanguageSelectionDialog dialog(nullptr, {}, {"deDE"}, {});
        },
        "Assertion failed: languageGrid != NULL  \"The language form has no grid layout");
}
