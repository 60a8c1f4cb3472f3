// Writes to $VELMORA_HOME that fail, as on a full disk or a read-only home:
// the operation that wrote fails with CORE_IO and changes nothing, the core
// logs one line per store, and the main window hears of it once, also a main
// window that opens its stream later. A good write ends the run of failures.
#include "stores_fixture.h"

#include <cerrno>
#include <functional>

using namespace velmora;
using namespace velmora::testing;

namespace {

class StoreWrites : public CoreStoresTest {
protected:
    // The switch for failing writes is set back first, so that the fixture's own clean-up can
    // write again. This also covers a test that an ASSERT ended halfway.
    void TearDown() override {
        velmora_sim_fail_state_writes(0);
        CoreStoresTest::TearDown();
    }
};

// One store as the app writes and reads it.
struct StoreCase {
    const char *file;
    const char *store; // its name in messages
    // Hands back the task without waiting for it, because the test needs the error of a failed
    // write as well as the finished good one.
    std::function<QCoro::Task<void>(VelmoraImpl &, const QString &)> write;
    std::function<QString(VelmoraImpl &)> read;
};

// Turns the favourites into one text, so that the peer lists can be compared like the other
// stores: a list with the one entry "before" reads as "before".
QString joined(const QStringList &list) { return list.join(QLatin1Char(',')); }

std::vector<StoreCase> storeCases() {
    return {
        {"options.json", "global options",
         [](VelmoraImpl &w, const QString &v) { return w.mainSetOption("write-case", v); },
         [](VelmoraImpl &w) { return w.mainGetOptionSync("write-case"); }},
        {"local-ui-options.json", "local UI options",
         [](VelmoraImpl &w, const QString &v) { return w.setLocalUiOption("write-case", v); },
         [](VelmoraImpl &w) { return w.getLocalUiOption("write-case"); }},
        {"peer-options.json", "peer options",
         [](VelmoraImpl &w, const QString &v) { return w.mainSetPeerOption("123456789", "alias", v); },
         [](VelmoraImpl &w) { return w.mainGetPeerOptionSync("123456789", "alias"); }},
        {"user-defaults.json", "session defaults",
         [](VelmoraImpl &w, const QString &v) { return w.mainSetUserDefaultOption("write-case", v); },
         [](VelmoraImpl &w) { return w.mainGetUserDefaultOption("write-case"); }},
        {"peer-lists.json", "peer lists", [](VelmoraImpl &w, const QString &v) { return w.mainStoreFav({v}); },
         [](VelmoraImpl &w) { return joined(awaitValue(w.mainGetFav())); }},
        {"core-state.json", "core state",
         [](VelmoraImpl &w, const QString &v) { return w.mainSetInputSource(QUuid(), v); },
         [](VelmoraImpl &w) { return w.mainGetInputSource(); }},
    };
}

// Counts the lines that hold both texts. An empty text is found in each line, so passing one for b
// leaves a as the only condition.
size_t logLinesWith(const std::string &a, const std::string &b) {
    size_t n = 0;
    for (const auto &line : coreDiagnostics()) {
        const std::string l = line.get<std::string>();
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) ++n;
    }
    return n;
}

// An event without a "store" field falls back to the default and matches no store name, instead of
// raising an error.
std::vector<nlohmann::json> failuresOf(const Window &w, const std::string &store) {
    std::vector<nlohmann::json> out;
    for (const auto &e : w.eventsNamed("store_write_failed"))
        if (e.value("store", "") == store) out.push_back(e);
    return out;
}

// Each round takes one store and one error through the same course: a good write, two failures, a
// late window, recovery and a new failure. Two errors and six stores make twelve rounds.
TEST_F(StoreWrites, AFailedWriteChangesNothingAndIsReportedOncePerStore) {
    Window main;
    main.openGlobalStream(QStringLiteral("main"));
    struct Failure {
        int error;
        const char *reason;
    } failures[] = {{ENOSPC, "No space left on device"}, {EROFS, "Read-only file system"}};
    for (const auto &failure : failures) {
        for (const auto &c : storeCases()) {
            SCOPED_TRACE(std::string(c.file) + ", " + failure.reason);
            const std::string path = statePath(c.file).toStdString();
            awaitDone(c.write(main.impl, QStringLiteral("before")));
            // Log and events are emptied after the good write and before the failures are switched
            // on, so the counts below belong to this round alone.
            velmora_sim_clear_core_log();
            main.events.clear();
            velmora_sim_fail_state_writes(failure.error);

            // Two failures in a row, so that a notice or log line per attempt would show up as two
            // instead of one.
            for (int attempt = 0; attempt < 2; ++attempt) {
                auto out = await(c.write(main.impl, QStringLiteral("after")));
                ASSERT_TRUE(out.finished);
                EXPECT_TRUE(errorIs<CoreCallError>(out.error, [&](const CoreCallError &e) {
                    return e.code() == QStringLiteral("CORE_IO") && e.message().contains(c.store) &&
                           e.message().contains(failure.reason);
                })) << "the operation fails with the store and the reason";
            }
            EXPECT_EQ(c.read(main.impl), QStringLiteral("before")) << "a failed write changes nothing";
            EXPECT_EQ(readFile(statePath(c.file)).contains("after"), false);
            ASSERT_TRUE(runUntil([&] { return !failuresOf(main, c.store).empty(); }));
            // The wait above ends with the first notice. Running on gives a wrongly sent second
            // one time to arrive before the count is taken.
            runFor(50);
            const auto told = failuresOf(main, c.store);
            ASSERT_EQ(told.size(), 1u) << "one notice for a run of failures";
            EXPECT_EQ(told[0].value("path", ""), path);
            EXPECT_EQ(told[0].value("reason", ""), failure.reason);
            EXPECT_EQ(logLinesWith("cannot be saved in " + path, failure.reason), 1u) << "one line in the log";

            // A main window that starts while the store cannot be saved hears of it too.
            Window later;
            later.openGlobalStream(QStringLiteral("main"));
            EXPECT_TRUE(runUntil([&] { return failuresOf(later, c.store).size() == 1; }));

            // A good write ends the run; the next failure is a new one.
            velmora_sim_fail_state_writes(0);
            awaitDone(c.write(main.impl, QStringLiteral("after")));
            EXPECT_EQ(c.read(main.impl), QStringLiteral("after"));
            EXPECT_EQ(logLinesWith("saving the " + std::string(c.store) + " in " + path + " works again", ""), 1u);
            Window afterwards;
            afterwards.openGlobalStream(QStringLiteral("main"));
            // Nothing is expected to arrive, so there is no event to wait for; the time is needed
            // because an empty list right after opening would prove nothing.
            runFor(50);
            EXPECT_TRUE(failuresOf(afterwards, c.store).empty()) << "a saved store is not reported any more";
            velmora_sim_fail_state_writes(failure.error);
            EXPECT_FALSE(await(c.write(main.impl, QStringLiteral("again"))).error == nullptr);
            // The events of this window were not emptied since the first failure, so the count is
            // the old notice plus the new one.
            EXPECT_TRUE(runUntil([&] { return failuresOf(main, c.store).size() == 2; }));
            velmora_sim_fail_state_writes(0);
        }
    }
}

// With the state file gone and the core restarted, a new id has to be made up while it cannot be
// written. It must hold in memory until a write succeeds.
TEST_F(StoreWrites, TheIdStaysTheSameWhileItCannotBeSaved) {
    Window w;
    ::unlink(statePath("core-state.json").toStdString().c_str());
    velmora_sim_restart_core();
    velmora_sim_fail_state_writes(EROFS);
    const QString id = awaitValue(w.impl.mainGetMyId());
    EXPECT_EQ(id.size(), 9);
    EXPECT_EQ(awaitValue(w.impl.mainGetMyId()), id) << "not a new id at every call";
    velmora_sim_fail_state_writes(0);
    // This call comes after writes work again and before the restart, so the core is asked for the
    // id once more while it can save it.
    EXPECT_EQ(awaitValue(w.impl.mainGetMyId()), id);
    velmora_sim_restart_core();
    EXPECT_EQ(awaitValue(w.impl.mainGetMyId()), id) << "saved once the folder takes writes again";
}

} // namespace
