#include "ProgressBar.h"

#include <algorithm>

#include "UpdateProgressData.h"

namespace Plivora {

class ProgressBarPrivate {
public:
    explicit ProgressBarPrivate(int count) : markers(count > 0 ? count : 0), stageCount(count) {}

    void updateMarkers(const Corvana::UpdateProgressData& data) {
        const int current = data.CurrentStage();
        for (int i = 0; i < stageCount; ++i) {
            if (i > current) {
                markers[i].shown = true;
                markers[i].position = data.StageThreshold(i);
            } else {
                markers[i].shown = false;
            }
        }
    }

    std::vector<ProgressBar::Marker> markers;
    int stageCount;
    int value = 0;
};

ProgressBar::ProgressBar(int stageCount) : d(new ProgressBarPrivate(stageCount)) {}

ProgressBar::~ProgressBar() { delete d; }

void ProgressBar::update(const Corvana::UpdateProgressData& data) {
    d->updateMarkers(data);
    // Tenths of the percent the screens show, held to the bar's range as the
    // percent is (an agent's progress may lie outside 0 to 1).
    const double progress = data.Progress();
    d->value = progress > 0.0 ? static_cast<int>(std::min(progress, 1.0) * 1000) : 0;
}

int ProgressBar::value() const { return d->value; }
int ProgressBar::stageCount() const { return d->stageCount; }
const ProgressBar::Marker& ProgressBar::marker(int stage) const { return d->markers.at(stage); }

} // namespace Plivora
