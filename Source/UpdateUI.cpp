#include "UpdateUI.h"

#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QVariant>

#include "CorvanaCommon.h"
#include "CorvanaCommonWidgets.h"
#include "PulsingProgressBar.h"
#include "UpdateProgressData.h"

namespace Corvana {

namespace {

// The screen's texts; "allcaps" ones show in capitals in every locale.
QString progressText(const char* source, const char* disambiguation = nullptr) {
    return QCoreApplication::translate("ProgressScreen", source, disambiguation);
}

// One stage's caption and byte counts on the screen.
struct StageLabel {
    QLabel* titleLabel = nullptr;
    QString number;
    QString name;
    QString title;
    QLabel* infoLabel = nullptr;
    QString info;
    QWidget* stageWidget = nullptr;

    StageLabel(QWidget* screen, int stage, const char* sourceName) {
        const QString prefix = QStringLiteral("stage%1").arg(stage);
        number = QString::number(stage);
        name = progressText(sourceName, "allcaps");
        titleLabel = screen->findChild<QLabel*>(prefix + QStringLiteral("Label"));
        infoLabel = screen->findChild<QLabel*>(prefix + QStringLiteral("InfoLabel"));
        stageWidget = screen->findChild<QWidget*>(prefix + QStringLiteral("Widget"));
        title = number + QLatin1Char(' ') + name;
        if (stageWidget != nullptr)
            stageWidget->setProperty("complete", false);
    }

    void setActive() {
        if (stageWidget != nullptr)
            stageWidget->setProperty("active", true);
        title = name;
    }

    void setInactive() {
        if (stageWidget != nullptr)
            stageWidget->setProperty("active", false);
        title = number + QLatin1Char(' ') + name;
    }

    void setInfo(const UpdateProgressData::Stage& stage, bool complete) {
        const int64_t total = stage.TotalBytes();
        const int64_t done = stage.DoneBytes();
        if (total == 0)
            info = complete ? QString()
                            : QStringLiteral("(0") + CorvanaCommon::sizeUnitName(0) + QStringLiteral(")");
        else if (done == 0)
            info = QStringLiteral("(") + CorvanaCommon::formatSize(total - done) + QStringLiteral(")");
        else if (done == total)
            info.clear();
        else
            info = QStringLiteral("(") +
                   CorvanaCommon::formatNumber(done, CorvanaCommon::sizeUnitIndex(total), false, 3) +
                   QStringLiteral("/") + CorvanaCommon::formatSize(total) + QStringLiteral(")");
        if (stageWidget != nullptr)
            stageWidget->setProperty("complete", complete);
    }

    void refresh() {
        if (titleLabel != nullptr)
            titleLabel->setText(title);
        if (infoLabel != nullptr)
            infoLabel->setText(info);
        if (stageWidget != nullptr) {
            CorvanaCommon::repolish(stageWidget);
            for (QWidget* child : stageWidget->findChildren<QWidget*>())
                CorvanaCommon::repolish(child);
            // The captions take the width of their new texts and looks now,
            // not on a later pass of the event loop: a stage shown first
            // with empty captions would otherwise be drawn cut to its
            // earlier, narrower size.
            if (QLayout* layout = stageWidget->layout())
                layout->activate();
        }
    }
};

// `value` in its own unit, three digits, then the unit's name, inside a span.
QString spanned(int64_t value, const QString& spanStyle) {
    const int unit = CorvanaCommon::sizeUnitIndex(value);
    return QStringLiteral("<span ") + spanStyle + QStringLiteral(">") +
           CorvanaCommon::formatNumber(value, unit, false, 3) + QStringLiteral("</span>") +
           CorvanaCommon::sizeUnitName(unit);
}

} // namespace

// ---- UpdateUIProgressBar ----

UpdateUIProgressBar::UpdateUIProgressBar(PulsingProgressBar* bar, QWidget* stage2Arrow, QWidget* stage3Arrow)
    : Plivora::ProgressBar(UpdateProgressData::k_StageCount),
      m_bar(bar),
      m_stage2Arrow(stage2Arrow),
      m_stage3Arrow(stage3Arrow) {}

QString UpdateUIProgressBar::stageColorName(int stage) {
    static const char* const kNames[] = {"red", "yellow", "green", "done"};
    return QLatin1String(stage >= 0 && stage < 4 ? kNames[stage] : "empty");
}

void UpdateUIProgressBar::update(const UpdateProgressData& data) {
    Plivora::ProgressBar::update(data);
    placeArrows();
    if (m_bar != nullptr) {
        m_bar->setColor(stageColorName(data.CurrentStage()));
        m_bar->setValue(value());
    }
}

void UpdateUIProgressBar::placeArrows() {
    const int width = m_bar != nullptr ? m_bar->width() : 0;
    const struct { QWidget* arrow; int stage; const char* sheet; } arrows[] = {
        {m_stage2Arrow, 1, "#stage2Arrow{margin-left:%1px;}"},
        {m_stage3Arrow, 2, "#stage3Arrow{margin-left:%1px;}"},
    };
    for (const auto& a : arrows) {
        if (a.arrow == nullptr)
            continue;
        const Marker& m = marker(a.stage);
        a.arrow->setVisible(m.shown);
        a.arrow->setStyleSheet(QString::fromLatin1(a.sheet).arg(static_cast<int>(m.position * width)));
    }
}

// ---- UpdateUI ----

class UpdateUIPrivate {
public:
    UpdateUIPrivate(QWidget* screen, PulsingProgressBar* bar)
        : statusLabel(screen->findChild<QLabel*>(QStringLiteral("statusText"))),
          percentageLabel(screen->findChild<QLabel*>(QStringLiteral("completionPercentageText"))),
          progressBar(bar, screen->findChild<QWidget*>(QStringLiteral("stage2Arrow")),
                      screen->findChild<QWidget*>(QStringLiteral("stage3Arrow"))) {
        static const struct { const char* source; const char* comment; } kNames[] = {
            QT_TRANSLATE_NOOP3("ProgressScreen", "SETUP", "allcaps"),
            QT_TRANSLATE_NOOP3("ProgressScreen", "PLAYABLE", "allcaps"),
            QT_TRANSLATE_NOOP3("ProgressScreen", "OPTIMAL", "allcaps")};
        for (int i = 0; i < 3; ++i)
            stages.emplace_back(screen, i + 1, kNames[i].source);
    }

    void update(const UpdateProgressData& data) {
        const int current = data.CurrentStage();
        for (int i = 0; i < 3; ++i) {
            StageLabel& stage = stages[i];
            if (i == current)
                stage.setActive();
            else
                stage.setInactive();
            stage.setInfo(data.StageAt(i), i < current);
            stage.refresh();
        }
        progressBar.update(data);
        updatePercentage(data);
        if (statusLabel != nullptr)
            statusLabel->setText(statusText(data, statusLabel->property("spanStyle").toString()));
    }

    void updatePercentage(const UpdateProgressData& data) {
        if (percentageLabel != nullptr)
            percentageLabel->setText(QStringLiteral("%1%").arg(progressPercent(data.Progress())));
    }

    static QString statusText(const UpdateProgressData& data, const QString& spanStyle) {
        const int64_t remaining = data.RemainingBytes();
        if (remaining != 0) {
            QString text = progressText(QT_TRANSLATE_NOOP("ProgressScreen", "TOTAL DOWNLOAD REMAINING:")) + QLatin1Char(' ') + spanned(remaining, spanStyle);
            if (data.DownloadRate() != 0)
                text += QStringLiteral(" (") + spanned(data.DownloadRate(), spanStyle) + progressText(QT_TRANSLATE_NOOP("ProgressScreen", "/s")) +
                        QLatin1Char(')');
            return text;
        }
        if (data.TotalUpdateCurrent() != data.TotalUpdateTotal())
            return progressText(QT_TRANSLATE_NOOP("ProgressScreen", "UPDATING FILES")) + QStringLiteral(" ( ") +
                   QString::number(data.TotalUpdateCurrent()) + QStringLiteral(" / ") +
                   QString::number(data.TotalUpdateTotal()) + QStringLiteral(" )");
        return progressText("Game is up to date");
    }

    QLabel* statusLabel;
    QLabel* percentageLabel;
    std::vector<StageLabel> stages;
    UpdateUIProgressBar progressBar;
};

UpdateUI::UpdateUI(QWidget* progressScreen, PulsingProgressBar* progressBar)
    : d(new UpdateUIPrivate(progressScreen, progressBar)) {
    ShowLabels(false);
}

UpdateUI::~UpdateUI() { delete d; }

void UpdateUI::update(const UpdateProgressData& data) { d->update(data); }

void UpdateUI::setProgress(const UpdateProgressData& data) {
    d->progressBar.update(data);
    d->updatePercentage(data);
}

void UpdateUI::ShowLabels(bool show) {
    for (StageLabel& stage : d->stages) {
        if (stage.infoLabel != nullptr)
            stage.infoLabel->setVisible(show);
    }
}

} // namespace Corvana
