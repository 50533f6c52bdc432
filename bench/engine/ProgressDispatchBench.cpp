// Progress results through the flow controller: dispatchResult runs the
// progress handler (reader's rule, game record, progress value, signals) and
// gameUpdateProgressed reaches a receiver queued, as the window gets it;
// against a bare queued emission of the same progress value to the same
// receiver, in the same run.
//
// Counter: items_per_second (progress results delivered per second).

#include "CommandResult.h"
#include "FlowController.h"
#include "FlowControllerPrivate.h"
#include "FlowTestSupport.h"
#include "Game.h"
#include "UpdateProgressData.h"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kBatch = 256;

class Emitter : public QObject {
    Q_OBJECT
signals:
    void progressed(Corvana::UpdateProgressData value);
};

QCoreApplication* Application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return application;
}

ResultHandle ProgressResult() {
    Command command;
    command.type = CommandType::InstallProgress;
    command.uid = "Ashgrave_enUS";
    ResultHandle handle;
    Corvana::UpdateProgressResult* r = Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
    r->setState(1002);
    r->setProgress(0.5);
    r->setPlayable(true);
    r->setThresholds({0.0, 0.4, 0.8});
    r->setDownloadTotal({1000000, 1000000, 1000000});
    r->setDownloadCurrent({1000000, 250000, 0});
    r->setUpdateTotal({2000000, 2000000, 2000000});
    r->setUpdateCurrent({2000000, 500000, 0});
    return handle;
}

void BM_DispatchProgressToQueuedReceiver(benchmark::State& state) {
    Application();
    FlowTest::SetUpLogs();
    Corvana::setCurrentGame("Ashgrave_enUS");
    FlowTest::FakeBackend* backend = new FlowTest::FakeBackend;
    std::unique_ptr<Corvana::FlowController> controller(new Corvana::FlowController(backend));
    controller->setApplicationMode(Corvana::ModeLauncher);
    controller->onFSMStart("process command line");
    for (const char* action : {"run as Launcher", "corvana info found", "install not found", "blob url downloaded",
                               "install requested", "install initiated"})
        controller->performAction(action);
    QObject receiver;
    int64_t received = 0;
    QObject::connect(controller.get(), &Corvana::FlowController::gameUpdateProgressed, &receiver,
                     [&received](const Corvana::UpdateProgressData& value) { received += value.StageCount(); },
                     Qt::QueuedConnection);
    ResultHandle handle = ProgressResult();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            controller->dispatchResult(handle);
        QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(received);
    state.SetItemsProcessed(state.iterations() * kBatch);
    controller->onFSMExit();
}
BENCHMARK(BM_DispatchProgressToQueuedReceiver);

void BM_BareQueuedEmission(benchmark::State& state) {
    Application();
    Corvana::registerProgressMetaTypes();
    Emitter emitter;
    QObject receiver;
    int64_t received = 0;
    QObject::connect(&emitter, &Emitter::progressed, &receiver,
                     [&received](const Corvana::UpdateProgressData& value) { received += value.StageCount(); },
                     Qt::QueuedConnection);
    ResultHandle handle = ProgressResult();
    const Corvana::UpdateProgressData value =
        Corvana::toUpdateProgressData(static_cast<const Corvana::UpdateProgressResult&>(*handle.get()));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            emit emitter.progressed(value);
        QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(received);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareQueuedEmission);

} // namespace

BENCHMARK_MAIN();

#include "ProgressDispatchBench.moc"
