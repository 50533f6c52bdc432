// The product's resources as the program finds them: the compiled trees and
// the external resource file.

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QStringList>
#include <QTranslator>

#include <gtest/gtest.h>

#include "WidgetKitFixture.h"

TEST(ProductResources, EveryNamedResourceIsThere) {
    WidgetKitTest::ensureEnvironment();
    const char* const pictures[] = {
        ":/ag/control_dialog_background.png", ":/ag/control_dialog_frame.png", ":/ag/control_dialog_titlebar.png",
        ":btn_small_off.png", ":btn_small_over.png", ":btn_small_down.png", ":btn_small_disabled.png",
        ":checkbox_empty.png", ":checkbox_checked_disabled.png", ":redProgressBar.png", ":blueProgressBar.png",
        ":control_progressbar_red_lead.png", ":control_progressbar_blue_lead.png",
        ":control_progressbar_highlight.png", ":yellowProgressArrow.png", ":greenProgressArrow.png",
        ":stage1.png", ":stage3.png", ":stage_complete.png", ":splash.png", ":ag.png",
        ":slideshow/slide01.png", ":slideshow/slide03.png",
    };
    for (const char* name : pictures) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(QImage(QLatin1String(name)).isNull());
    }
    const char* const files[] = {
        ":Prompt.ui", ":RelaunchDialog.ui", ":MinimumSpecificationsDialog.ui", ":DownloaderPreferenceDialog.ui",
        ":ConnectionInfoDialog.ui", ":LanguageSelectionDialog.ui", ":eula_enUS.html", ":eula_deDE.html",
        ":eula_koKR.html", ":eula_zhTW.html", ":eula_beta.html", ":TarnwickVestraneOT-Medium", ":Sylfaen",
        ":fonts/COPYING-DejaVu", ":Hover.wav", ":PageLink.wav", ":Startup.wav", ":Eula.wav",
        ":InstallComplete.wav", ":ExternalLink.wav", ":BeginInstall.wav", ":InstallFailed.ogg",
        ":slideshow/InstallLoop.ogg",
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(QFile::exists(QLatin1String(name)));
    }
    // One sound ships only as Ogg, for the player's fallback.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":InstallFailed.wav")));
}

TEST(ProductResources, SoundsAreStoredAsTheyAreAndTheLicencePageAsZlib) {
    WidgetKitTest::ensureEnvironment();
    for (const char* name : {":/ag/Hover.wav", ":/ag/slideshow/InstallLoop.ogg", ":/ag/Startup.wav"}) {
        SCOPED_TRACE(name);
        const QResource sound{QLatin1String(name)};
        ASSERT_TRUE(sound.isValid());
        EXPECT_EQ(QResource::NoCompression, sound.compressionAlgorithm());
    }
    QFile hover(QStringLiteral(":Hover.wav"));
    ASSERT_TRUE(hover.open(QFile::ReadOnly));
    EXPECT_EQ(QByteArray("RIFF"), hover.read(4));

    const QResource page(QStringLiteral(":/ag/eula_enUS.html"));
    ASSERT_TRUE(page.isValid());
    // The page is read through qUncompress, which knows zlib only.
    ASSERT_EQ(QResource::ZlibCompression, page.compressionAlgorithm());
    const QByteArray text =
        qUncompress(QByteArray(reinterpret_cast<const char*>(page.data()), static_cast<int>(page.size())));
    EXPECT_TRUE(text.contains("End User Licence Agreement"));
    EXPECT_GT(text.size(), 2000);  // long enough to scroll
}

TEST(ProductResources, TranslationsLoadWithRealTexts) {
    WidgetKitTest::ensureEnvironment();
    const struct { const char* file; const char* context; const char* source; const char* expected; } cases[] = {
        {":/loc/de_DE.qm", "PromptClass", "Yes", "Ja"},
        {":/loc/ko_KR.qm", "Prompt", "Cancel", "취소"},
        {":/loc/zh_TW.qm", "ProgressScreen", "Game is up to date", "遊戲已是最新版本"},
        {":/loc/en_US.qm", "Prompt", "Ok", "Ok"},
        {":slideshow/slideshow_de_DE.qm", "Slideshow", "slide02", "Sammle deine Kriegerschar unter den Zwillingsmonden."},
        {":slideshow/slideshow_en_US.qm", "Slideshow", "slide01", "Ride the ash winds over the burning marches."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QTranslator translator;
        ASSERT_TRUE(translator.load(QLatin1String(c.file)));
        EXPECT_EQ(QString::fromUtf8(c.expected), translator.translate(c.context, c.source));
    }
}

// Each licence page holds every section of the agreement once, and asks
// for the button by the name the options screen gives it in that locale.
TEST(ProductResources, LicencePagesHoldEachSectionOnceAndNameTheAgreeButton) {
    WidgetKitTest::ensureEnvironment();
    const struct { const char* page; const char* translations; } cases[] = {
        {":/ag/eula_enUS.html", ":/loc/en_US.qm"},
        {":/ag/eula_deDE.html", ":/loc/de_DE.qm"},
        {":/ag/eula_koKR.html", ":/loc/ko_KR.qm"},
        {":/ag/eula_zhTW.html", ":/loc/zh_TW.qm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        QFile file(QLatin1String(c.page));
        ASSERT_TRUE(file.open(QFile::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QStringList sections;
        const QRegularExpression heading(QStringLiteral("<h2>(.*?)</h2>"));
        for (auto match = heading.globalMatch(text); match.hasNext();)
            sections << match.next().captured(1);
        EXPECT_EQ(8, sections.size()) << sections.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(sections.size(), QSet<QString>(sections.begin(), sections.end()).size())
            << sections.join(QStringLiteral(" | ")).toStdString();
        QTranslator translator;
        ASSERT_TRUE(translator.load(QLatin1String(c.translations)));
        const QString agree = translator.translate("OptionScreenClass", "Agree");
        ASSERT_FALSE(agree.isEmpty());
        const QString quoted = QRegularExpression(QStringLiteral("[\"\u201c\u201e\u300c](.*?)[\"\u201c\u201d\u300d]"))
                                   .match(text.section(QStringLiteral("<body>"), 1))
                                   .captured(1);
        EXPECT_EQ(agree.toStdString(), quoted.toStdString());
    }
}
