#include "UpdateProgressData.h"

#include "AgentReplies.h"
#include "CommandResult.h"
#include "system/debug/Assert.h"
#include "system/log/Log.h"

#include <cstdint>

namespace Corvana {

namespace {

constexpr int kAgentClientLogClass = 2;
const char kAgentClientLog[] = "agentclient.log";

// a + b and a - b held to the 64-bit range: the agent's numbers are not
// bounded.
int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatedSubtract(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

} // namespace

int64_t UpdateProgressData::Stage::RemainingBytes() const {
    return SaturatedSubtract(downloadTotal, downloadCurrent);
}

int progressPercent(double progress) {
    if (!(progress > 0.0))
        return 0;  // also not a number
    if (progress >= 1.0)
        return 100;
    return static_cast<int>(progress * 100);
}

class UpdateProgressDataPrivate {
public:
    std::vector<UpdateProgressData::Stage> stages = std::vector<UpdateProgressData::Stage>(
        UpdateProgressData::k_StageCount);
    int stageCount = UpdateProgressData::k_StageCount;
    double progress = 0.0;
    int64_t downloadRate = 0;
};

UpdateProgressData::UpdateProgressData() : d(new UpdateProgressDataPrivate) {}

UpdateProgressData::UpdateProgressData(const UpdateProgressData& other)
    : d(new UpdateProgressDataPrivate(*other.d)) {}

UpdateProgressData& UpdateProgressData::operator=(const UpdateProgressData& other) {
    if (this != &other)
        *d = *other.d;
    return *this;
}

UpdateProgressData::~UpdateProgressData() {
    delete d;
}

void UpdateProgressData::SetProgress(double progress) { d->progress = progress; }
double UpdateProgressData::Progress() const { return d->progress; }
void UpdateProgressData::SetDownloadRate(int64_t bytesPerSecond) { d->downloadRate = bytesPerSecond; }
int64_t UpdateProgressData::DownloadRate() const { return d->downloadRate; }
int UpdateProgressData::StageCount() const { return d->stageCount; }

void UpdateProgressData::SetStage(int index, int64_t downloadTotal, int64_t downloadCurrent,
                                  int64_t updateTotal, int64_t updateCurrent, double threshold) {
    VESTRANE_ASSERT(index >= 0 && index < k_StageCount);
    Stage& stage = d->stages[index];
    stage.downloadTotal = downloadTotal;
    stage.downloadCurrent = downloadCurrent;
    stage.updateTotal = updateTotal;
    stage.updateCurrent = updateCurrent;
    stage.threshold = threshold;
}

const UpdateProgressData::Stage& UpdateProgressData::StageAt(int index) const {
    VESTRANE_ASSERT(index >= 0 && index < k_StageCount);
    return d->stages[index];
}

int64_t UpdateProgressData::StageTotalBytes(int index) const { return StageAt(index).downloadTotal; }
int64_t UpdateProgressData::StageRequiredBytes(int index) const { return StageAt(index).downloadTotal; }
double UpdateProgressData::StageThreshold(int index) const { return StageAt(index).threshold; }

int64_t UpdateProgressData::TotalBytes() const {
    int64_t sum = 0;
    for (int i = 0; i < d->stageCount; ++i)
        sum = SaturatedAdd(sum, d->stages[i].downloadTotal);
    return sum;
}

int64_t UpdateProgressData::CurrentTotalBytes() const { return TotalBytes(); }

int64_t UpdateProgressData::RemainingBytes() const {
    int64_t sum = 0;
    for (int i = 0; i < d->stageCount; ++i)
        sum = SaturatedAdd(sum, d->stages[i].RemainingBytes());
    return sum;
}

int64_t UpdateProgressData::TotalUpdateTotal() const {
    int64_t sum = 0;
    for (int i = 0; i < d->stageCount; ++i)
        sum = SaturatedAdd(sum, d->stages[i].updateTotal);
    return sum;
}

int64_t UpdateProgressData::TotalUpdateCurrent() const {
    int64_t sum = 0;
    for (int i = 0; i < d->stageCount; ++i)
        sum = SaturatedAdd(sum, d->stages[i].updateCurrent);
    return sum;
}

bool UpdateProgressData::IsValid() const { return TotalBytes() != 0; }

int UpdateProgressData::CurrentStage() const {
    if (d->progress == 1.0)
        return d->stageCount;
    for (int i = d->stageCount - 1; i >= 0; --i) {
        if (d->stages[i].threshold < d->progress)
            return i;
    }
    return 0;
}

bool UpdateProgressData::HasByteCounts() const {
    return !(d->stages[0].downloadTotal == 1000 && d->stages[1].downloadTotal == 0 &&
             d->stages[2].downloadTotal == 0);
}

bool UpdateProgressData::NeedsRecalibration(const UpdateProgressData& other) const {
    if (TotalBytes() == 0 || other.RemainingBytes() <= 0 || d->stageCount == 0)
        return false;
    for (int i = 0; i < d->stageCount; ++i) {
        const int64_t theirs = other.d->stages[i].downloadTotal;
        const int64_t ours = d->stages[i].downloadTotal;
        if (theirs != ours) {
            Vestrane::Log::Write(kAgentClientLogClass, kAgentClientLog,
                                 "Need Recalibration: other.required=%lld, data.required=%lld\n",
                                 static_cast<long long>(theirs), static_cast<long long>(ours));
            return true;
        }
    }
    return false;
}

UpdateProgressData toUpdateProgressData(const UpdateProgressResult& result) {
    UpdateProgressData value;
    value.SetProgress(result.progress());
    value.SetDownloadRate(result.downloadRate());
    if (result.thresholds().empty()) {
        value.SetStage(0, 1000, clampToInt64(result.progress() * 1000.0), 0, 0, 1.0);
        return value;
    }
    std::size_t count = result.downloadCurrent().size();
    for (std::size_t length : {result.downloadTotal().size(), result.updateCurrent().size(),
                               result.updateTotal().size(), result.thresholds().size(),
                               static_cast<std::size_t>(UpdateProgressData::k_StageCount)}) {
        if (length < count)
            count = length;
    }
    for (std::size_t i = 0; i < count; ++i) {
        value.SetStage(static_cast<int>(i), clampToInt64(result.downloadTotal()[i]),
                       clampToInt64(result.downloadCurrent()[i]), clampToInt64(result.updateTotal()[i]),
                       clampToInt64(result.updateCurrent()[i]), result.thresholds()[i]);
    }
    return value;
}

ConnectionInfo toConnectionInfo(const ConnectionInfoResult& result) {
    ConnectionInfo info;
    info.error = result.errorCode() != 0;
    info.total = result.total();
    info.completed = result.completed();
    info.downloaded = result.downloaded();
    info.downloadRate = result.downloadRate();
    info.localAddress = QString::fromLatin1(result.localAddress().data(),
                                            static_cast<int>(result.localAddress().size()));
    info.publicAddress = QString::fromLatin1(result.publicAddress().data(),
                                             static_cast<int>(result.publicAddress().size()));
    info.p2pDownloaded = result.p2pDownload();
    info.p2pDownloadRate = result.p2pDownloadRate();
    info.directDownloaded = result.directDownload();
    info.directDownloadRate = result.directDownloadRate();
    info.uploaded = result.uploaded();
    info.uploadRate = result.uploadRate();
    return info;
}

void registerProgressMetaTypes() {
    qRegisterMetaType<Corvana::UpdateProgressData>();
    qRegisterMetaType<Corvana::UpdateProgressData>("UpdateProgressData");
    qRegisterMetaType<ConnectionInfo>("ConnectionInfo");
}

} // namespace Corvana
