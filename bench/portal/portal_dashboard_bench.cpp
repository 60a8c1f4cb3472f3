// The member dashboard with 500 computers rebuilt as a search is typed,
// against 500 plain labels given new texts and laid out in the same run; and
// a poll whose session states did not change, which must build nothing.
//   QT_QPA_PLATFORM=offscreen build/bin/portal_dashboard_bench
#include "support/await_task.h"
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

#include "desktop/orvo/orvo_dashboard.h"
#include "orvo/orvo_api.h"
#include "orvo/orvo_controller.h"
#include "servers/member_service.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using nlohmann::json;

namespace {

// Used for the computers and for the plain labels, so that both sides of the ratio handle the same
// number of items.
constexpr int kRows = 500;

// A member service, a controller logged in to it and a dashboard on top, built in that order
// because each needs the one before. The callback given to the controller captures this, so the
// object must stay at its address.
struct Fixture {
    std::unique_ptr<servers::MemberService> service;
    std::unique_ptr<OrvoController> controller;
    std::unique_ptr<QWidget> window;
    OrvoDashboard *dashboard = nullptr;
    // What the controller's callback answers to a "status" operation. It is read at each call, so
    // a benchmark changes what the next poll sees by assigning here.
    QString status = QStringLiteral("[]");

    Fixture() {
        json data = {{"members", json::array()}, {"computers", json::array()}};
        json ids = json::array();
        for (int i = 0; i < kRows; ++i) {
            // The remainders mix the card variants. Computer 0 has an alias, 1 lease day and
            // neither permission; computer 1 has no alias, 2 lease days and both. Lease days run
            // from 1 to 40.
            data["computers"].push_back({{"computerId", 1000 + i},
                                         {"number", "PC-" + std::to_string(1000 + i)},
                                         {"name", "雲端電腦 " + std::to_string(i)},
                                         {"alias", i % 3 == 0 ? "工作室 " + std::to_string(i) : ""},
                                         {"leaseDays", 1 + i % 40},
                                         {"canConnect", i % 5 != 0},
                                         {"canRepair", i % 7 != 0}});
            // The same ids, 1000 to 1499, go into the member's record below, which ties all the
            // computers to the account that logs in.
            ids.push_back(1000 + i);
        }
        data["members"].push_back(
            {{"email", "bench@example.test"}, {"password", "Bench-Pw-1"}, {"name", "Bench"}, {"computers", ids}});
        servers::MemberServiceOptions options;
        options.data = servers::withLeaseEnds(data);
        service = std::make_unique<servers::MemberService>(std::move(options));
        // The service has to be running first, because the address it returns is what the API
        // client is built with.
        const QString base = QString::fromStdString(service->start());
        auto clock = makeQtUiClock();
        controller = std::make_unique<OrvoController>(
            std::make_unique<OrvoApi>(base, std::make_shared<OrvoFailureLog>(clock), clock),
            MacOrvoSessionStore([](const QString &) { return QStringLiteral("ok"); }),
            [this](const nlohmann::ordered_json &op) { return op["op"] == "status" ? status : QString(); }, clock);
        // Uses the email and password of the member added above. It is awaited so that the login
        // has finished before the dashboard is created.
        bench::await(controller->login(QStringLiteral("bench@example.test"), QStringLiteral("Bench-Pw-1"), false));
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        OrvoDashboardOptions o;
        o.controller = controller.get();
        // The window is the Qt parent and owns the dashboard, so the member is a plain pointer
        // that must not be deleted.
        dashboard = new OrvoDashboard(std::move(o), window.get());
        dashboard->resize(1200, 900);
        window->show();
        // Selects the filter that covers all computers, so that the typed text alone decides which
        // cards are shown.
        dashboard->setFilter(OrvoDashboard::Filter::all);
        QCoreApplication::processEvents();
    }
};

// Lives to the end of the process: its widgets must not outlive the
// application object in a static destructor.
Fixture &fixture() {
    static Fixture *f = new Fixture;
    return *f;
}

// Delivers the pending layout requests first, then the remaining events. Without it the timed
// loops would only queue the layout work and not measure it.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
}

void BM_DashboardSearchTyped(benchmark::State &state) {
    Fixture &f = fixture();
    QLineEdit *search = f.dashboard->searchField();
    // Typing "pc" and taking it back: every step shows all 500 cards.
    const QString steps[] = {QStringLiteral("p"), QStringLiteral("pc"), QStringLiteral("p"), QString()};
    int i = 0;
    for (auto _ : state) {
        // Neighbouring steps differ, also where the cycle wraps from the empty text to "p". This
        // matters because QLineEdit reports no change when it is given the text it already has.
        search->setText(steps[i++ % 4]);
        settle();
    }
    state.counters["cards"] = double(f.dashboard->grid()->cards().size());
}
BENCHMARK(BM_DashboardSearchTyped)->Unit(benchmark::kMillisecond);

void BM_PlainLabels(benchmark::State &state) {
    QWidget window;
    window.resize(1200, 900);
    auto *grid = new QGridLayout(&window);
    QList<QLabel *> labels;
    for (int i = 0; i < kRows; ++i) {
        labels << new QLabel(QStringLiteral("PC-%1").arg(i), &window);
        // Three labels to a row: label 4 goes to row 1, column 1, and label 499 to row 166, column
        // 1.
        grid->addWidget(labels.back(), i / 3, i % 3);
    }
    window.show();
    settle();
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The suffix makes each text differ from that of the round before, since QLabel skips an
        // unchanged text. In round 5 label 7 reads "PC-7 · 1".
        for (int i = 0; i < kRows; ++i) labels[i]->setText(QStringLiteral("PC-%1 · %2").arg(i).arg(round % 4));
        settle();
    }
}
BENCHMARK(BM_PlainLabels)->Unit(benchmark::kMillisecond);

void BM_UnchangedPoll(benchmark::State &state) {
    Fixture &f = fixture();
    // Names the fixture's second computer. The first read, outside the loop, takes in the change
    // from the earlier status, so the timed polls all see the same answer.
    f.status = QStringLiteral(R"([{"computer": 1001, "state": "connected"}])");
    f.controller->readSessions();
    settle();
    // Read only after that change has settled. The counter below is the difference from here, and
    // 0 means that no timed poll rebuilt the dashboard.
    const int builds = f.dashboard->builds();
    for (auto _ : state) {
        f.controller->readSessions();
        settle();
    }
    state.counters["builds"] = double(f.dashboard->builds() - builds);
}
BENCHMARK(BM_UnchangedPoll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    // Both cases are measured against the same label run.
    bench::RatioReporter reporter(
        {{"BM_DashboardSearchTyped", "BM_PlainLabels"}, {"BM_UnchangedPoll", "BM_PlainLabels"}});
    return bench::runBenchmarks(argc, argv, &reporter);
}
