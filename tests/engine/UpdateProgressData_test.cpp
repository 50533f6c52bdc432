// The progress and connection values and their builders from engine results.

#include "CommandResult.h"
#include "FlowTestSupport.h"
#include "UpdateProgressData.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Corvana::UpdateProgressData;
using Corvana::UpdateProgressResult;

namespace {

UpdateProgressResult ProgressResult(double progress, Corvana::NumberList thresholds = {},
                                    Corvana::NumberList downloadTotal = {}, Corvana::NumberList downloadCurrent = {},
                                    Corvana::NumberList updateTotal = {}, Corvana::NumberList updateCurrent = {}) {
    Command command;
    command.type = CommandType::UpdateProgress;
    UpdateProgressResult result(command);
    result.setProgress(progress);
    result.setThresholds(thresholds);
    result.setDownloadTotal(downloadTotal);
    result.setDownloadCurrent(downloadCurrent);
    result.setUpdateTotal(updateTotal);
    result.setUpdateCurrent(updateCurrent);
    return result;
}

void ExpectStage(const UpdateProgressData& value, int index, int64_t total, int64_t current, int64_t updateTotal,
                 int64_t updateCurrent, double threshold) {
    SCOPED_TRACE(index);
    const UpdateProgressData::Stage& stage = value.StageAt(index);
    EXPECT_EQ(stage.downloadTotal, total);
    EXPECT_EQ(stage.downloadCurrent, current);
    EXPECT_EQ(stage.updateTotal, updateTotal);
    EXPECT_EQ(stage.updateCurrent, updateCurrent);
    EXPECT_EQ(stage.threshold, threshold);
}

TEST(UpdateProgressData, ANewValueHasThreeEmptyStages) {
    UpdateProgressData value;
    EXPECT_EQ(value.StageCount(), 3);
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.CurrentStage(), 0);
    EXPECT_TRUE(value.HasByteCounts());
    EXPECT_EQ(value.RemainingBytes(), 0);
    for (int i = 0; i < 3; ++i)
        ExpectStage(value, i, 0, 0, 0, 0, 1.0);
}

TEST(UpdateProgressData, WithoutThresholdsTheValueIsPercentOnly) {
    Corvana::UpdateProgressResult result = ProgressResult(0.25);
    result.setDownloadRate(4096);
    const UpdateProgressData value = Corvana::toUpdateProgressData(result);
    ExpectStage(value, 0, 1000, 250, 0, 0, 1.0);
    ExpectStage(value, 1, 0, 0, 0, 0, 1.0);
    EXPECT_TRUE(value.IsValid());
    EXPECT_FALSE(value.HasByteCounts());
    EXPECT_EQ(value.RemainingBytes(), 750);
    EXPECT_EQ(value.DownloadRate(), 4096);
    EXPECT_EQ(value.Progress(), 0.25);
}

TEST(UpdateProgressData, StagesAreBoundedByTheShortestListAndByThree) {
    struct Case {
        const char* name;
        UpdateProgressResult result;
        int filled;
    };
    const Case cases[] = {
        {"four of everything", ProgressResult(0.5, {0, 0.4, 0.8, 0.9}, {10, 20, 30, 40}, {1, 2, 3, 4}, {5, 6, 7, 8},
                                              {0, 1, 2, 3}),
         3},
        {"short download totals", ProgressResult(0.5, {0, 0.4, 0.8}, {10}, {1, 2, 3}, {5, 6, 7}, {0, 1, 2}), 1},
        {"short update currents", ProgressResult(0.5, {0, 0.4, 0.8}, {10, 20}, {1, 2, 3}, {5, 6, 7}, {0, 1}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateProgressData value = Corvana::toUpdateProgressData(c.result);
        for (int i = 0; i < 3; ++i) {
            if (i < c.filled)
                ExpectStage(value, i, 10 * (i + 1), i + 1, 5 + i, i, c.result.thresholds()[i]);
            else
                ExpectStage(value, i, 0, 0, 0, 0, 1.0);
        }
    }
}

TEST(UpdateProgressData, AgentNumbersOutOfRangeAreClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const UpdateProgressData value = Corvana::toUpdateProgressData(
        ProgressResult(0.5, {0, 0.5, 0.9}, {1e300, -1e300, nan}, {12.9, -3.7, 0}, {0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(value.StageAt(0).downloadTotal, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(value.StageAt(1).downloadTotal, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(value.StageAt(2).downloadTotal, 0);
    EXPECT_EQ(value.StageAt(0).downloadCurrent, 12);
    EXPECT_EQ(value.StageAt(1).downloadCurrent, -3);
    const UpdateProgressData percent = Corvana::toUpdateProgressData(ProgressResult(1e300));
    EXPECT_EQ(percent.StageAt(0).downloadCurrent, std::numeric_limits<int64_t>::max());
}

// Sums over stages of the agent's largest numbers stay in range instead of
// overflowing (which is undefined), and so does the percent the screens show.
TEST(UpdateProgressData, SumsAndPercentOfHugeNumbersStayInRange) {
    const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        Corvana::NumberList total, current, updateTotal, updateCurrent;
        int64_t totalBytes, remaining, totalUpdateTotal, totalUpdateCurrent;
    };
    const Case cases[] = {
        {"all huge", {1e300, 1e300, 1e300}, {-1e300, -1e300, 0}, {1e300, 1e300, 0}, {1e300, 1e300, 1e300},
         max, max, max, max},
        {"all very negative", {-1e300, -1e300, 0}, {1e300, 1e300, 1e300}, {-1e300, -1e300, 0}, {-1e300, -1e300, 0},
         min, min, min, min},
        {"ordinary", {100, 200, 300}, {50, 200, 0}, {1, 2, 3}, {1, 1, 0}, 600, 350, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateProgressData value = Corvana::toUpdateProgressData(
            ProgressResult(0.5, {0, 0.3, 0.6}, c.total, c.current, c.updateTotal, c.updateCurrent));
        EXPECT_EQ(value.TotalBytes(), c.totalBytes);
        EXPECT_EQ(value.RemainingBytes(), c.remaining);
        EXPECT_EQ(value.TotalUpdateTotal(), c.totalUpdateTotal);
        EXPECT_EQ(value.TotalUpdateCurrent(), c.totalUpdateCurrent);
    }
    UpdateProgressData::Stage stage;
    stage.downloadTotal = max;
    stage.downloadCurrent = min;
    EXPECT_EQ(stage.RemainingBytes(), max);
    stage.downloadTotal = min;
    stage.downloadCurrent = max;
    EXPECT_EQ(stage.RemainingBytes(), min);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::pair<double, int> percents[] = {{0.456, 45}, {0.0, 0},  {1.0, 100}, {1e300, 100}, {-1e300, 0},
                                               {inf, 100},  {-inf, 0}, {nan, 0},   {1.5, 100}};
    for (const auto& p : percents) {
        SCOPED_TRACE(p.first);
        EXPECT_EQ(Corvana::progressPercent(p.first), p.second);
    }
}

TEST(UpdateProgressData, CurrentStageFollowsTheThresholds) {
    const struct {
        double progress;
        int stage;
    } cases[] = {{0.0, 0}, {0.2, 0}, {0.4, 0}, {0.5, 1}, {0.85, 2}, {0.99, 2}, {1.0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        UpdateProgressData value;
        for (int i = 0; i < 3; ++i)
            value.SetStage(i, 100, 0, 0, 0, std::vector<double>{0, 0.4, 0.8}[i]);
        value.SetProgress(c.progress);
        EXPECT_EQ(value.CurrentStage(), c.stage);
    }
}

TEST(UpdateProgressData, RecalibrationIsNeededWhenTheLayoutChanges) {
    FlowTest::SetUpLogs();
    const std::string log = FlowTest::LauncherLogPath();
    const std::string agentLog = log.substr(0, log.rfind("/Logs/")) + "/agentclient.log";
    auto make = [](std::vector<int64_t> totals, int64_t done) {
        UpdateProgressData value;
        for (int i = 0; i < 3; ++i)
            value.SetStage(i, totals[i], i == 0 ? done : 0, 0, 0, 1.0);
        return value;
    };
    const UpdateProgressData before = make({100, 0, 0}, 0);
    FlowTest::ClearLog(agentLog);
    EXPECT_TRUE(before.NeedsRecalibration(make({100, 50, 0}, 10)));
    EXPECT_EQ(FlowTest::LogLines(agentLog, "Need"),
              std::vector<std::string>{"Need Recalibration: other.required=50, data.required=0"});
    EXPECT_FALSE(before.NeedsRecalibration(make({100, 0, 0}, 10)));      // the same layout
    UpdateProgressData finished;   // other has nothing left
    finished.SetStage(0, 100, 100, 0, 0, 1.0);
    finished.SetStage(1, 50, 50, 0, 0, 1.0);
    EXPECT_FALSE(before.NeedsRecalibration(finished));
    EXPECT_FALSE(make({0, 0, 0}, 0).NeedsRecalibration(make({100, 50, 0}, 10)));  // this one has no bytes
}

TEST(ConnectionInfo, IsBuiltFromTheResultWithLatin1Addresses) {
    Command command;
    command.type = CommandType::ConnectionInfo;
    Corvana::ConnectionInfoResult result(command);
    result.setTotal(1000);
    result.setCompleted(500);
    result.setDownloaded(400);
    result.setDownloadRate(40);
    result.setP2pDownload(300);
    result.setP2pDownloadRate(30);
    result.setDirectDownload(100);
    result.setDirectDownloadRate(10);
    result.setUploaded(50);
    result.setUploadRate(5);
    result.setLocalAddress("caf\xE9.local");
    result.setPublicAddress("203.0.113.7");
    ConnectionInfo info = Corvana::toConnectionInfo(result);
    EXPECT_FALSE(info.error);
    EXPECT_EQ(info.localAddress, QString::fromUtf8("caf\xC3\xA9.local"));
    EXPECT_EQ(info.publicAddress, QStringLiteral("203.0.113.7"));
    const std::vector<int64_t> numbers = {info.total,         info.completed,        info.downloaded,
                                          info.downloadRate,  info.p2pDownloaded,    info.p2pDownloadRate,
                                          info.directDownloaded, info.directDownloadRate, info.uploaded,
                                          info.uploadRate};
    EXPECT_EQ(numbers, (std::vector<int64_t>{1000, 500, 400, 40, 300, 30, 100, 10, 50, 5}));

    Corvana::ConnectionInfoResult missing(command);
    missing.setErrorCode(404);
    info = Corvana::toConnectionInfo(missing);
    EXPECT_TRUE(info.error);
    EXPECT_EQ(info.total + info.completed + info.downloaded + info.uploaded, 0);
}

class Sender : public QObject {
    Q_OBJECT
signals:
    void progressed(Corvana::UpdateProgressData value);
    void connection(ConnectionInfo info);
};

TEST(UpdateProgressData, QueuedSignalsCarryIndependentCopies) {
    // Queued delivery copies the arguments through the registered meta-types,
    // as it does across threads (done here on one thread: the copies Qt makes
    // across threads are synchronised by Qt's own locks, which the thread
    // sanitizer cannot see).
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);
    Corvana::registerProgressMetaTypes();
    EXPECT_NE(QMetaType::type("UpdateProgressData"), 0);
    EXPECT_NE(QMetaType::type("ConnectionInfo"), 0);

    Sender sender;
    QObject receiver;
    std::vector<UpdateProgressData> received;
    QString address;
    QObject::connect(
        &sender, &Sender::progressed, &receiver,
        [&](Corvana::UpdateProgressData value) { received.push_back(value); }, Qt::QueuedConnection);
    QObject::connect(
        &sender, &Sender::connection, &receiver, [&](ConnectionInfo info) { address = info.localAddress; },
        Qt::QueuedConnection);

    UpdateProgressData source;
    source.SetStage(1, 500, 20, 7, 3, 0.4);
    source.SetProgress(0.5);
    emit sender.progressed(source);
    source.SetStage(1, 1, 1, 1, 1, 1.0);   // after the emission: the copy must not change
    ConnectionInfo info;
    info.localAddress = "10.0.0.1";
    emit sender.connection(info);
    info.localAddress = "changed";
    EXPECT_TRUE(received.empty());   // queued, not yet delivered
    QCoreApplication::processEvents();

    ASSERT_EQ(received.size(), 1u);
    ExpectStage(received[0], 1, 500, 20, 7, 3, 0.4);
    EXPECT_EQ(received[0].Progress(), 0.5);
    EXPECT_EQ(address, QStringLiteral("10.0.0.1"));
    UpdateProgressData copy = received[0];
    copy.SetStage(1, 9, 9, 9, 9, 0.9);
    ExpectStage(received[0], 1, 500, 20, 7, 3, 0.4);
}

} // namespace

#include "UpdateProgressData_test.moc"
