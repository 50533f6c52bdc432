#pragma once
// The staged progress as the progress screen shows it: three stage captions
// ("SETUP", "PLAYABLE", "OPTIMAL") with their byte counts and their active
// and complete looks, the arrows where the later stages begin, the bar's
// value and colour, the percentage and the status line.
//
// The screen's widgets are found by name: "statusText",
// "completionPercentageText", "stageNLabel", "stageNInfoLabel",
// "stageNWidget" (N = 1..3), "stage2Arrow", "stage3Arrow". Missing ones are
// left out.

#include <QObject>

#include "ProgressBar.h"

class PulsingProgressBar;
class QWidget;

namespace Corvana {

class UpdateProgressData;

// The bar model placed on a PulsingProgressBar with its two arrows.
class UpdateUIProgressBar : public Plivora::ProgressBar {
public:
    UpdateUIProgressBar(PulsingProgressBar* bar, QWidget* stage2Arrow, QWidget* stage3Arrow);
    void update(const UpdateProgressData& data) override;

    // "red", "yellow", "green", "done" for the stages 0 to 3, else "empty".
    static QString stageColorName(int stage);

private:
    void placeArrows();

    PulsingProgressBar* m_bar;
    QWidget* m_stage2Arrow;
    QWidget* m_stage3Arrow;
};

class UpdateUIPrivate;

class UpdateUI : public QObject {
    Q_OBJECT

public:
    UpdateUI(QWidget* progressScreen, PulsingProgressBar* progressBar);
    ~UpdateUI() override;

    // Captions, bar, percentage and status line.
    void update(const UpdateProgressData& data);
    // Bar and percentage only, for a value without byte counts.
    void setProgress(const UpdateProgressData& data);

public slots:
    void ShowLabels(bool show);

private:
    UpdateUIPrivate* d;
};

} // namespace Corvana
