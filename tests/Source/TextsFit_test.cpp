// Every text of every screen and dialog shows whole, in every shipped
// locale, with the product's fonts and realistic values: each visible label
// and button is at least as large as its text asks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "ConnectionInfoDialog.h"
#include "CorvanaCommon.h"
#include "DownloaderPreferenceDialog.h"
#include "Game.h"
#include "InstallScreen.h"
#include "LanguageSelectionDialog.h"
#include "MinimumSpecificationsDialog.h"
#include "OptionsScreen.h"
#include "ProductFonts.h"
#include "ProductSpecific.h"
#include "ProgressScreen.h"
#include "Prompt.h"
#include "QVTranslator.h"
#include "ReinstallScreen.h"
#include "RelaunchDialog.h"
#include "UpdateProgressData.h"
#include "WidgetKitFixture.h"

namespace {

// The interface in one locale while it lives: its translation table, its
// number formats and the game's interface locale (which picks the fonts).
class LocaleScope {
public:
    explicit LocaleScope(const char* locale) : m_previous(QLocale()) {
        Corvana::Game* game = Corvana::gameForCode(Corvana::currentGameCode());
        m_savedLocale = game->uiLocale;
        const QString name = QLatin1String(locale);
        game->uiLocale = (name.left(2) + name.mid(3, 2)).toStdString();
        m_loaded = m_translator.load(name, QStringLiteral(":/loc"));
        QCoreApplication::installTranslator(&m_translator);
        QLocale::setDefault(QLocale(name));
    }
    ~LocaleScope() {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(m_previous);
        Corvana::gameForCode(Corvana::currentGameCode())->uiLocale = m_savedLocale;
    }
    bool loaded() const { return m_loaded; }

private:
    QVTranslator m_translator;
    QLocale m_previous;
    std::string m_savedLocale;
    bool m_loaded = false;
};

// The lines a word-wrapped label breaks its text into, laid out as the
// label lays it out (its font, no margin, the width of its contents), and
// read as they show: no-break spaces as blanks, word joiners unseen.
QStringList wrappedLines(const QLabel* label) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich)
        document.setHtml(label->text());
    else
        document.setPlainText(label->text());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(0);
    document.rootFrame()->setFrameFormat(frame);
    document.setTextWidth(label->contentsRect().width());
    document.size();  // lays it out
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text()
                         .mid(line.textStart(), line.textLength())
                         .replace(QChar(0x00A0), QLatin1Char(' '))
                         .remove(QChar(0x2060));
        }
    }
    return lines;
}

// A line of nothing but punctuation and blanks, such as a ")" wrapped
// away from what it closes.
bool onlyPunctuation(const QString& line) {
    bool marks = false;
    for (const QChar c : line) {
        if (c.isPunct() || c.isSymbol())
            marks = true;
        else if (!c.isSpace())
            return false;
    }
    return marks;
}

// A label's or button's text that needs more room than the widget has, or
// that wraps a line of punctuation alone.
void expectTextsFit(QWidget* root, const std::string& where) {
    root->show();
    QApplication::processEvents();
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().trimmed().isEmpty())
            continue;
        const std::string what = where + " " + label->objectName().toStdString() + " \"" +
                                 label->text().toStdString() + "\"";
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << what;
            const QStringList lines = wrappedLines(label);
            for (const QString& line : lines)
                EXPECT_FALSE(onlyPunctuation(line)) << what << " wraps a line \"" << line.toStdString() << "\" of "
                                                    << lines.join('|').toStdString();
        } else {
            const QSize hint = label->sizeHint();
            EXPECT_LE(hint.width(), label->width()) << what;
            EXPECT_LE(hint.height(), label->height()) << what;
        }
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().trimmed().isEmpty())
            continue;
        EXPECT_LE(button->sizeHint().width(), button->width())
            << where << " " << button->objectName().toStdString() << " \"" << button->text().toStdString() << "\"";
    }
}

ConnectionInfo downloading(const char* localAddress, const char* publicAddress) {
    const int64_t MB = 1024 * 1024;
    ConnectionInfo info;
    info.total = 4608 * MB;
    info.completed = 1280 * MB;
    info.downloaded = 1275 * MB;
    info.downloadRate = 2560 * 1024;
    info.localAddress = QLatin1String(localAddress);
    info.publicAddress = QLatin1String(publicAddress);
    info.p2pDownloaded = 512 * MB;
    info.p2pDownloadRate = 1100 * 1024;
    info.directDownloaded = 763 * MB;
    info.directDownloadRate = 1460 * 1024;
    info.uploaded = 140 * MB;
    info.uploadRate = 300 * 1024;
    return info;
}

struct Form {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

std::vector<Form> forms() {
    std::vector<Form> all;
    all.push_back({"InstallScreen", [] { return std::make_unique<InstallScreen>(); }});
    all.push_back({"ReinstallScreen", [] { return std::make_unique<ReinstallScreen>(); }});
    all.push_back({"OptionsScreen", [] { return std::make_unique<OptionsScreen>(); }});
    for (int state : {0, 1, 3, 7}) {
        all.push_back({"ProgressScreen", [state] { return std::make_unique<ProgressScreen>(state); }});
    }
    // Staged, each stage in its turn: the active caption is bold.
    for (double progress : {0.1, 0.45, 0.8}) {
        all.push_back({"ProgressScreen", [progress] {
                           auto screen = std::make_unique<ProgressScreen>(1);
                           const int64_t MB = 1024 * 1024;
                           Corvana::UpdateProgressData value;
                           value.SetProgress(progress);
                           value.SetStage(0, 55 * MB, progress > 0.3 ? 55 * MB : 20 * MB, 0, 0, 0.3);
                           value.SetStage(1, 648 * MB, progress > 0.6 ? 648 * MB : 300 * MB, 0, 0, 0.6);
                           value.SetStage(2, 1200 * MB, 100 * MB, 0, 0, 1.0);
                           screen->onUpdateProgress(value);
                           return screen;
                       }});
    }
    all.push_back({"Prompt", [] {
                       return std::make_unique<Prompt>(
                           QCoreApplication::translate("UIController", "Failed to launch the game."), 4 | 8);
                   }});
    for (bool critical : {true, false}) {
        all.push_back({"RelaunchDialog", [critical] {
                           auto dialog = std::make_unique<RelaunchDialog>();
                           dialog->setCritical(critical);
                           return dialog;
                       }});
    }
    for (bool below : {true, false}) {
        all.push_back({"MinimumSpecificationsDialog", [below] {
                           auto dialog = std::make_unique<MinimumSpecificationsDialog>(below);
                           dialog->addRequirement(QStringLiteral("2 GB RAM"));
                           return dialog;
                       }});
    }
    all.push_back({"DownloaderPreferenceDialog", [] {
                       auto dialog = std::make_unique<DownloaderPreferenceDialog>();
                       dialog->setPreferences(true, false, true, false);
                       return dialog;
                   }});
    const char* const addresses[][2] = {
        {"192.168.100.200", "203.0.113.254"},
        {"fe80::1c2d:3e4f:5a6b:7c8d", "2001:db8:85a3:8d3:1319:8a2e:370:7348"},
    };
    for (const auto& pair : addresses) {
        all.push_back({"ConnectionInfoDialog", [pair] {
                           auto dialog = std::make_unique<ConnectionInfoDialog>();
                           dialog->setConnectionInfo(downloading(pair[0], pair[1]));
                           return dialog;
                       }});
    }
    all.push_back({"ConnectionInfoDialog", [] {
                       auto dialog = std::make_unique<ConnectionInfoDialog>();
                       ConnectionInfo failed;
                       failed.error = true;
                       dialog->setConnectionInfo(failed);
                       return dialog;
                   }});
    all.push_back({"LanguageSelectionDialog", [] {
                       return std::make_unique<LanguageSelectionDialog>(
                           nullptr, std::vector<std::string>{"enUS"},
                           std::vector<std::string>{"enUS", "deDE", "koKR", "zhTW", "frFR"},
                           std::vector<std::string>{"enUS", "deDE"});
                   }});
    return all;
}

} // namespace

TEST(TextsFit, EveryLabelAndButtonOfEveryFormInEveryLocale) {
    WidgetKitTest::ensureEnvironment();
    ASSERT_TRUE(Corvana::registerProductFonts(Corvana::currentProductSpecific()));
    for (const char* locale : {"en_US", "de_DE", "ko_KR", "zh_TW"}) {
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.loaded()) << locale;
        int index = 0;
        for (const Form& form : forms()) {
            std::unique_ptr<QWidget> widget = form.make();
            const std::string where = std::string(locale) + " " + form.name + " #" + std::to_string(index++);
            expectTextsFit(widget.get(), where);
            const std::string shot = std::string("TextsFit-") + locale + "-" + form.name + "-" + std::to_string(index - 1);
            WidgetKitTest::saveScreenshot(widget.get(), shot.c_str());
        }
    }
}

// The connection information's first line: its total and the percentage
// after it stay on one line, however the line wraps, in every locale.
TEST(TextsFit, TheConnectionsTotalKeepsItsPercentage) {
    WidgetKitTest::ensureEnvironment();
    ASSERT_TRUE(Corvana::registerProductFonts(Corvana::currentProductSpecific()));
    const int64_t KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
    const int64_t amounts[][2] = {{250 * KB, MB}, {1280 * MB, 4608 * MB}, {999 * MB, 20 * GB}, {3, 3}};
    for (const char* locale : {"en_US", "de_DE", "ko_KR", "zh_TW"}) {
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.loaded()) << locale;
        for (const auto& amount : amounts) {
            ConnectionInfoDialog dialog;
            ConnectionInfo info = downloading("192.168.100.200", "203.0.113.254");
            info.completed = amount[0];
            info.total = amount[1];
            dialog.setConnectionInfo(info);
            const std::string where = std::string(locale) + " " + CorvanaCommon::formatSize(amount[0]).toStdString() +
                                      " of " + CorvanaCommon::formatSize(amount[1]).toStdString();
            expectTextsFit(&dialog, where);
            QLabel* completed = dialog.findChild<QLabel*>(QStringLiteral("completed"));
            ASSERT_NE(nullptr, completed);
            const QStringList lines = wrappedLines(completed);
            const QString percent = QString::number(amount[0] * 100 / amount[1]) + QLatin1Char('%');
            bool together = false;
            for (const QString& line : lines)
                together = together || (line.contains(percent) && line.contains(CorvanaCommon::formatSize(amount[1])));
            EXPECT_TRUE(together) << where << ": " << lines.join('|').toStdString();
        }
    }
}

// The title's band reaches above and below the title's letters: the
// bar's art is drawn behind every line the title's text takes.
TEST(TextsFit, DialogTitlesSitInsideTheirBar) {
    WidgetKitTest::ensureEnvironment();
    ASSERT_TRUE(Corvana::registerProductFonts(Corvana::currentProductSpecific()));
    DownloaderPreferenceDialog preferences;
    ConnectionInfoDialog connection;
    for (QWidget* dialog : {static_cast<QWidget*>(&preferences), static_cast<QWidget*>(&connection)}) {
        dialog->show();
        QApplication::processEvents();
        QLabel* title = dialog->findChild<QLabel*>(QStringLiteral("titleBar"));
        ASSERT_NE(nullptr, title);
        SCOPED_TRACE(title->text().toStdString());
        const QImage picture = title->grab().toImage();
        const QFontMetrics metrics(title->font());
        const int textWidth = metrics.horizontalAdvance(title->text());
        const int middle = picture.height() / 2;
        // Just beside the text, where only the band is drawn.
        const int x = (picture.width() - textWidth) / 2 - 6;
        ASSERT_GT(x, 0);
        for (int y = middle - metrics.ascent() / 2 - 4; y <= middle + metrics.ascent() / 2 + 4; ++y) {
            // The band is dark brown; what lies outside it is the grab's light filling.
            EXPECT_LT(qGray(picture.pixel(x, y)), 100) << "row " << y << " of " << picture.height();
        }
    }
}
