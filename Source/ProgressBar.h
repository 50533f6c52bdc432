#pragma once
// The staged bar's model: a value in per mille and one marker per stage
// (shown, and where on the bar the stage begins, 0..1).

#include <vector>

namespace Corvana {
class UpdateProgressData;
}

namespace Plivora {

class ProgressBarPrivate;

class ProgressBar {
public:
    struct Marker {
        bool shown = true;
        double position = 0.0;
    };

    explicit ProgressBar(int stageCount);
    virtual ~ProgressBar();

    // Markers of the stages not reached yet are shown at their thresholds;
    // the others are hidden (their position stays). The value becomes the
    // integer part of progress x 1000.
    virtual void update(const Corvana::UpdateProgressData& data);

    int value() const;
    int stageCount() const;
    const Marker& marker(int stage) const;

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    ProgressBarPrivate* d;
};

} // namespace Plivora
