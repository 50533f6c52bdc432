#pragma once
// The engine's reports as values for the user interface: the staged progress
// of an install or update (Corvana::UpdateProgressData) and the downloader's
// connection report (ConnectionInfo). Both are registered meta-types, copied
// into queued signal events; copies never share storage.

#include <cstdint>
#include <vector>

#include <QMetaType>
#include <QString>

namespace Corvana {

class ConnectionInfoResult;
class UpdateProgressResult;

class UpdateProgressDataPrivate;

class UpdateProgressData {
public:
    // One stage of work; it begins at `threshold` of the overall progress.
    struct Stage {
        int64_t downloadTotal = 0;
        int64_t downloadCurrent = 0;
        int64_t updateTotal = 0;
        int64_t updateCurrent = 0;
        double threshold = 1.0;

        int64_t TotalBytes() const { return downloadTotal; }
        int64_t DoneBytes() const { return downloadCurrent; }
        // Held to the 64-bit range, whatever the agent reported.
        int64_t RemainingBytes() const;
    };

    enum { k_StageCount = 3 };

    UpdateProgressData();
    UpdateProgressData(const UpdateProgressData& other);
    UpdateProgressData& operator=(const UpdateProgressData& other);
    ~UpdateProgressData();

    void SetProgress(double progress);
    double Progress() const;
    void SetDownloadRate(int64_t bytesPerSecond);
    int64_t DownloadRate() const;
    int StageCount() const;

    // Stage indices run from 0 to 2; an index outside is a failed assertion.
    void SetStage(int index, int64_t downloadTotal, int64_t downloadCurrent, int64_t updateTotal,
                  int64_t updateCurrent, double threshold);
    const Stage& StageAt(int index) const;
    int64_t StageTotalBytes(int index) const;
    int64_t StageRequiredBytes(int index) const;
    double StageThreshold(int index) const;

    // Sums over the stages, held to the 64-bit range.
    int64_t TotalBytes() const;
    int64_t CurrentTotalBytes() const;
    int64_t RemainingBytes() const;
    int64_t TotalUpdateTotal() const;
    int64_t TotalUpdateCurrent() const;

    bool IsValid() const;
    // The stage the progress is in: stageCount at exactly 1.0, else the last
    // stage whose threshold is below the progress, else 0.
    int CurrentStage() const;
    // False only for the percent-only form (stage 0 of 1000, no other stage).
    bool HasByteCounts() const;
    // True when `other`'s stage layout differs from this one's while other
    // still has bytes to go; writes the difference to "agentclient.log".
    bool NeedsRecalibration(const UpdateProgressData& other) const;

private:
    UpdateProgressDataPrivate* d;
};

// The progress value of an install, update or agent progress result.
UpdateProgressData toUpdateProgressData(const UpdateProgressResult& result);

// A progress (0 to 1) as the whole percent the screens show, 0 to 100; a
// value outside that range is taken as its nearer end, one that is not a
// number as 0.
int progressPercent(double progress);

} // namespace Corvana

struct ConnectionInfo {
    bool error = false;
    int64_t total = 0;
    int64_t completed = 0;
    int64_t downloaded = 0;
    int64_t downloadRate = 0;
    QString localAddress;
    QString publicAddress;
    int64_t p2pDownloaded = 0;
    int64_t p2pDownloadRate = 0;
    int64_t directDownloaded = 0;
    int64_t directDownloadRate = 0;
    int64_t uploaded = 0;
    int64_t uploadRate = 0;
};

namespace Corvana {

// The connection report of a result (error set when errorCode is not 0;
// addresses read as Latin-1).
ConnectionInfo toConnectionInfo(const ConnectionInfoResult& result);

// Registers "UpdateProgressData" and "ConnectionInfo" for queued signals
// (idempotent).
void registerProgressMetaTypes();

} // namespace Corvana

Q_DECLARE_METATYPE(Corvana::UpdateProgressData)
Q_DECLARE_METATYPE(ConnectionInfo)
