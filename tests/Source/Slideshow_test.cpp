// The slideshow's timing, driven tick by tick through its slots: no waiting.

#include <string>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "Slideshow.h"
#include "WidgetKitFixture.h"

namespace {

// What the slideshow said, in order: "slide <path> <caption> front|back",
// "image <opacity>", "text <opacity>", with the fade time it was said at.
struct Said {
    int elapsed;
    std::string what;
};

struct Recorder {
    Slideshow* show;
    std::vector<Said> said;

    explicit Recorder(Slideshow* slideshow) : show(slideshow) {
        QObject::connect(show, &Slideshow::slideChanged, [this](QString path, QString caption, bool front) {
            add("slide " + path.toStdString() + " " + caption.toStdString() + (front ? " front" : " back"));
        });
        QObject::connect(show, &Slideshow::fadeImage, [this](qreal v) { add("image " + number(v)); });
        QObject::connect(show, &Slideshow::fadeText, [this](qreal v) { add("text " + number(v)); });
        QObject::connect(show, &Slideshow::reachedBeginning, [this] { add("beginning"); });
        QObject::connect(show, &Slideshow::reachedEnd, [this] { add("end"); });
    }
    void add(const std::string& what) { said.push_back({show->elapsed(), what}); }
    static std::string number(qreal v) { return QString::number(v, 'f', 3).toStdString(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Said& s : said)
            out.push_back(s.what);
        return out;
    }
    // The slides shown to the front, in order.
    std::vector<std::string> fronts() const {
        std::vector<std::string> out;
        for (const Said& s : said) {
            if (s.what.size() > 6 && s.what.compare(s.what.size() - 6, 6, " front") == 0)
                out.push_back(s.what);
        }
        return out;
    }
};

void addSlides(Slideshow& show, int count) {
    for (int i = 0; i < count; ++i)
        show.addSlide(QStringLiteral("s%1").arg(i));
}

// One whole transition: the slide timer's timeout, then ticks until it ends.
void runTransition(Slideshow& show) {
    show.onNextSlideSlow();
    for (int i = 0; i < 200 && show.isFading(); ++i)
        show.fading();
}

} // namespace

TEST(SlideshowTest, StartShowsTheFirstSlideAndArmsTheSlideTimer) {
    WidgetKitTest::ensureEnvironment();
    Slideshow show(15);
    addSlides(show, 2);
    Recorder recorder(&show);
    EXPECT_TRUE(show.slideTimer()->isSingleShot());
    EXPECT_EQ(15000, show.slideTimer()->interval());
    EXPECT_EQ(50, show.fadeTimer()->interval());
    EXPECT_FALSE(show.fadeTimer()->isSingleShot());
    show.start();
    EXPECT_EQ(std::vector<std::string>{"slide s0 slide01 front"}, recorder.texts());
    EXPECT_TRUE(show.slideTimer()->isActive());
    EXPECT_FALSE(show.fadeTimer()->isActive());
    EXPECT_EQ(QStringLiteral("slide01"), Slideshow::caption(0));
    EXPECT_EQ(QStringLiteral("slide12"), Slideshow::caption(11));
}

TEST(SlideshowTest, ATransitionRunsItsPhasesInFiftyMillisecondTicks) {
    WidgetKitTest::ensureEnvironment();
    Slideshow show(15);
    addSlides(show, 2);
    show.start();
    Recorder recorder(&show);
    show.onNextSlideSlow();
    EXPECT_TRUE(show.isFading());
    EXPECT_FALSE(show.slideTimer()->isActive());
    EXPECT_TRUE(show.fadeTimer()->isActive());
    // A second timeout while fading changes nothing.
    show.onNextSlideSlow();
    EXPECT_EQ(1, show.currentIndex());

    for (int tick = 1; tick <= 85; ++tick)
        show.fading();

    // What each tick said, by fade time.
    std::vector<std::string> expected;
    for (int e = 50; e <= 4250; e += 50) {
        if (e == 1000)
            expected.push_back("1000 slide s1 slide02 back");
        if (e <= 1000)
            expected.push_back(std::to_string(e) + " text " + Recorder::number((1000 - e) / 1000.0));
        else if (e <= 3000)
            expected.push_back(std::to_string(e) + " image " + Recorder::number((3000 - e) / 2000.0));
        else if (e > 3200 && e <= 4200)
            expected.push_back(std::to_string(e) + " text " + Recorder::number((e - 3200) / 1000.0));
        else if (e > 4200) {
            expected.push_back("4250 image 1.000");
            expected.push_back("4250 text 1.000");
            expected.push_back("4250 slide s1 slide02 front");
        }
    }
    std::vector<std::string> got;
    for (const Said& s : recorder.said)
        got.push_back(std::to_string(s.elapsed) + " " + s.what);
    EXPECT_EQ(expected, got);
    EXPECT_FALSE(show.isFading());
    EXPECT_FALSE(show.fadeTimer()->isActive());
    EXPECT_TRUE(show.slideTimer()->isActive());
}

TEST(SlideshowTest, CaptionsComeInOrderAndWrapAround) {
    WidgetKitTest::ensureEnvironment();
    Slideshow show(15);
    addSlides(show, 3);
    Recorder recorder(&show);
    show.start();
    for (int i = 0; i < 3; ++i)
        runTransition(show);
    const std::vector<std::string> expected = {"slide s0 slide01 front", "slide s1 slide02 front",
                                               "slide s2 slide03 front", "slide s0 slide01 front"};
    EXPECT_EQ(expected, recorder.fronts());
}

TEST(SlideshowTest, NextAndPreviousFinishAtOnce) {
    WidgetKitTest::ensureEnvironment();
    struct Case {
        const char* name;
        int ticksIntoFade;  // -1: not fading
        bool next;
        const char* endsOn;
    };
    const Case kCases[] = {
        {"next while still", -1, true, "slide s2 slide03 front"},
        {"previous while still", -1, false, "slide s0 slide01 front"},
        {"next during a fade ends on its target", 30, true, "slide s2 slide03 front"},
        {"previous during a fade goes back to the leaving slide", 30, false, "slide s1 slide02 front"},
        {"next just before the fade ends", 84, true, "slide s2 slide03 front"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Slideshow show(15);
        addSlides(show, 3);
        show.start();
        runTransition(show);  // now on s1
        if (c.ticksIntoFade >= 0) {
            show.onNextSlideSlow();  // towards s2
            for (int i = 0; i < c.ticksIntoFade; ++i)
                show.fading();
        }
        Recorder recorder(&show);
        if (c.next)
            show.onNextSlideFast();
        else
            show.onPrevSlideFast();
        const std::vector<std::string> expected = {"image 1.000", "text 1.000", c.endsOn};
        EXPECT_EQ(expected, recorder.texts());
        EXPECT_FALSE(show.isFading());
        EXPECT_FALSE(show.fadeTimer()->isActive());
        EXPECT_TRUE(show.slideTimer()->isActive());
    }

    // Both ends wrap, and nothing says an end was reached.
    Slideshow show(15);
    addSlides(show, 3);
    show.start();
    Recorder recorder(&show);
    show.onPrevSlideFast();
    EXPECT_EQ(2, show.currentIndex());
    show.onNextSlideFast();
    EXPECT_EQ(0, show.currentIndex());
    for (const std::string& what : recorder.texts()) {
        EXPECT_NE("beginning", what);
        EXPECT_NE("end", what);
    }
}
