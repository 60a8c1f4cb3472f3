// The round trip of one async core call (call → reply on the GUI thread),
// against a bare queued call on the same event loop.
#include "generated_bridge/velmora_impl.h"
#include "shell/app_instance.h"
#include "support/ratio_reporter.h"

#include <QApplication>
#include <QEventLoop>

#include <memory>

namespace {

velmora::VelmoraImpl *gImpl = nullptr;

QCoro::Task<void> callOnce(bool *done) {
    co_await gImpl->setCurSessionId(QUuid());
    *done = true;
}

void BM_AsyncCoreCall(benchmark::State &state) {
    for (auto _ : state) {
        bool done = false;
        auto task = callOnce(&done);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
BENCHMARK(BM_AsyncCoreCall);

void BM_QueuedCall(benchmark::State &state) {
    QObject target;
    for (auto _ : state) {
        bool done = false;
        QMetaObject::invokeMethod(&target, [&done] { done = true; }, Qt::QueuedConnection);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
BENCHMARK(BM_QueuedCall);

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    velmora::AppInstance instance;
    auto impl = std::make_unique<velmora::VelmoraImpl>(instance);
    gImpl = impl.get();
    benchmark::Initialize(&argc, argv);
    velmora::bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{{"BM_AsyncCoreCall", "BM_QueuedCall"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
