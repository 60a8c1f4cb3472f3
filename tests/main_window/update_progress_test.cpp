// The in-app update, started from the home page's new-version card of an
// installed copy against the stand-in core's simulated release: the file
// query, the download's poll on a hand-driven clock, the unpack, the install
// prompt that waits for the user, Cancel, and the error dialog.
#include "desktop/widgets/update_progress.h"

#include "common/widgets/dialog_buttons.h"
#include "common/widgets/fixed_width_button.h"
#include "main_window_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/window_lookups.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

const char *kReleasePage = "https://stage.example.com/releases/tag/1.4.7";
const char *kDownloadUrl = "https://stage.example.com/releases/download/1.4.7/velmora-1.4.7-x86_64.deb";

TEST(UpdateDownloadBase, OnlyWholePathSegmentsNamedTagBecomeDownload) {
    const struct {
        const char *page;
        const char *base;
    } cases[] = {
        {"https://example.com/releases/tag/1.4.7", "https://example.com/releases/download/1.4.7"},
        // A host or a longer segment that holds the word stays.
        {"https://stage.example.com/releases/tag/1.4.7", "https://stage.example.com/releases/download/1.4.7"},
        {"https://tag.example.com/tags/1.4.7", "https://tag.example.com/tags/1.4.7"},
        {"https://example.com/tag/x/tag", "https://example.com/download/x/download"},
        // The query and the fragment are no path.
        {"https://example.com/releases/tag/1.4.7?from=tag#tag",
         "https://example.com/releases/download/1.4.7?from=tag#tag"},
        {"https://example.com", "https://example.com"},
    };
    for (const auto &c : cases) EXPECT_EQ(updateDownloadBase(c.page), c.base) << c.page;
}

class InAppUpdate : public MainWindowTest {
protected:
    void SetUp() override {}

    void start(nlohmann::json release) {
        const nlohmann::json config = {{"edition", {{"outgoing_only", false}}},
                                       {"installed", true},
                                       {"software_update_url", kReleasePage},
                                       {"simulated_release", std::move(release)}};
        startMainWindow(config.dump().c_str());
        updateRun(*main).clock = clock;
    }
    static nlohmann::json release(nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json r = {{"version", "1.4.7"},
                            {"file", "velmora-1.4.7-x86_64.deb"},
                            {"size", 1000},
                            {"seconds", 0},
                            {"unpack_seconds", 0}};
        r.update(extra);
        return r;
    }

    QWidget &root() { return main->window(); }

    // Clicks the card's "Update" once the update check has shown it.
    void pressUpdate() {
        FixedWidthButton *update = nullptr;
        ASSERT_TRUE(runUntil([&] {
            update = nullptr;
            for (auto *b : home->findChildren<FixedWidthButton *>())
                if (b->isVisible() && b->text() == "Update") update = b;
            return update != nullptr;
        }));
        QTest::mouseClick(update, Qt::LeftButton);
    }
    UpdateProgress *progress() { return root().findChild<UpdateProgress *>(); }
    // Waits for the progress view and for the core's downloader id.
    UpdateProgress *startedDownload() {
        pressUpdate();
        EXPECT_TRUE(runUntil([&] { return progress() && progress()->polling(); }));
        return progress();
    }
    QString dialogTitle() {
        auto *title = root().findChild<QLabel *>("updateProgressTitle");
        return title ? title->text() : QString();
    }
    // The values sent with one key of main_set_common, oldest first.
    static QStringList sentCommon(const char *key) {
        QStringList out;
        for (const auto &call : loggedCalls("main_set_common"))
            if (call.value("key", "") == key) out << QString::fromStdString(call.value("value", ""));
        return out;
    }
    static int progressQueries(const char *op) {
        int n = 0;
        for (const auto &call : loggedCalls(op))
            if (call.value("key", "").rfind("download-data-", 0) == 0) ++n;
        return n;
    }
    static void scriptProgress(const char *answer) {
        velmora_sim_script_reply("main_get_common_sync", nlohmann::json::array({answer, true}).dump().c_str());
    }
    bool errorDialogShown() { return shownDialogButton(&root(), "Download") && !progress(); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(InAppUpdate, PollsTheDownloadThenUnpacksAndInstallsOnlyOnTheUsersOk) {
    start(release({{"unpack_seconds", 0.5}}));
    QPointer<UpdateProgress> view = startedDownload();
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(loggedCalls("main_get_common_sync").empty());
    EXPECT_EQ(loggedCalls("main_get_common_sync").front().value("key", ""), "download-file-1.4.7");
    EXPECT_EQ(sentCommon("download-new-version"), QStringList{kDownloadUrl});
    EXPECT_EQ(dialogTitle(), "Downloading Velmora");
    EXPECT_EQ(view->bar()->value(), 0.0);

    scriptProgress(R"({"total_size": 1000, "downloaded_size": 250, "error": null})");
    scriptProgress(R"({"downloaded_size": 600, "total_size": 1000})");
    scriptProgress(R"({"total_size": 1000, "downloaded_size": 1000, "error": null})");
    clock->advance(299);
    EXPECT_EQ(progressQueries("main_get_common_sync"), 0);
    clock->advance(1);
    EXPECT_EQ(view->bar()->value(), 0.25);
    clock->advance(300);
    EXPECT_EQ(view->bar()->value(), 0.6);
    EXPECT_TRUE(sentCommon("extract-update-dmg").isEmpty());

    const QString id = view->downloaderId();
    EXPECT_FALSE(id.isEmpty());
    clock->advance(300);
    EXPECT_FALSE(view->polling());
    EXPECT_EQ(sentCommon("remove-downloader"), QStringList{id});
    EXPECT_EQ(sentCommon("extract-update-dmg"), QStringList{kDownloadUrl});
    EXPECT_EQ(dialogTitle(), "Preparing for installation ...");
    EXPECT_EQ(view->bar()->value(), std::nullopt);
    EXPECT_EQ(progressQueries("main_get_common_sync"), 3);

    // The unpack's event (its "err" empty) brings the prompt, which only its
    // OK closes: no countdown presses it.
    QPushButton *ok = nullptr;
    ASSERT_TRUE(runUntil([&] { return (ok = shownDialogButton(&root(), "OK")) != nullptr; }));
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(qobject_cast<CountDownButton *>(ok), nullptr);
    EXPECT_EQ(shownDialogButton(&root(), "Cancel"), nullptr);
    auto *title = shownDialog(&root())->findChild<QLabel *>("msgboxTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Velmora Update");
    EXPECT_FALSE(updateRun(*main).isExtracting.value());
    QTest::keyClick(shownDialog(&root()), Qt::Key_Escape);
    spin();
    ASSERT_NE(shownDialogButton(&root(), "OK"), nullptr) << "Escape does not give the install up";
    EXPECT_TRUE(sentCommon("update-me").isEmpty());

    QTest::mouseClick(shownDialogButton(&root(), "OK"), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return sentCommon("update-me") == QStringList{kDownloadUrl}; }));
    EXPECT_TRUE(settleUntil([&] { return shownDialog(&root()) == nullptr; }));
}

TEST_F(InAppUpdate, AFileAnswerWithTwoErrorPrefixesKeepsOneAndLinksTheReleasePage) {
    start(release());
    scriptProgress("error:error:No asset for this machine");
    pressUpdate();
    ASSERT_TRUE(runUntil([&] { return shownDialogButton(&root(), "Close") != nullptr; }));
    auto *text = shownDialog(&root())->findChild<QLabel *>("dialogContentText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "error:No asset for this machine");
    EXPECT_NE(shownDialogButton(&root(), "Open link"), nullptr);
    EXPECT_EQ(progress(), nullptr);
    EXPECT_TRUE(sentCommon("download-new-version").isEmpty());
}

TEST_F(InAppUpdate, ThreeUnreadableProgressAnswersAreOnlyLoggedTheFourthShowsTheError) {
    start(release({{"seconds", 1000}}));
    LogCapture log;
    QPointer<UpdateProgress> view = startedDownload();
    ASSERT_NE(view, nullptr);
    for (const char *unreadable : {"not json", R"({"total_size": "1000"})", R"({"downloaded_size": 1.5})", "[]"})
        scriptProgress(unreadable);
    for (int poll = 1; poll <= 3; ++poll) {
        clock->advance(300);
        EXPECT_TRUE(view->polling()) << poll;
        EXPECT_FALSE(errorDialogShown()) << poll;
    }
    EXPECT_EQ(log.matching(QStringLiteral("Failed to get download data ") + kDownloadUrl + ", error ").size(), 3);
    clock->advance(300);
    EXPECT_TRUE(!view || !view->polling());
    ASSERT_TRUE(runUntil([&] { return errorDialogShown(); }));
    EXPECT_NE(shownDialogButton(&root(), "Retry"), nullptr);
    EXPECT_TRUE(log.contains("Download new version error: "));
    // The core's reason is logged, not shown.
    auto *text = shownDialog(&root())->findChild<QLabel *>("dialogContentText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("The new version could not be downloaded")) << text->text().toStdString();
}

TEST_F(InAppUpdate, ASizeOfZeroIsAnErrorAfterTheDownloaderIsRemoved) {
    start(release({{"size", 0}}));
    const QString id = startedDownload()->downloaderId();
    clock->advance(300);
    ASSERT_TRUE(runUntil([&] { return errorDialogShown(); }));
    EXPECT_EQ(sentCommon("remove-downloader"), QStringList{id});
    EXPECT_TRUE(sentCommon("extract-update-dmg").isEmpty());
}

// Cancel stops the poll, asks the core to stop and closes once the core no
// longer knows the downloader, or after ten polls of a core that still does.
TEST_F(InAppUpdate, CancelWaitsUntilTheDownloaderIsGoneOrTenPolls) {
    const struct {
        int stubbornAnswers; // progress answers the core gives after the cancel
        int polls;
    } cases[] = {{0, 1}, {12, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stubbornAnswers);
        start(release({{"seconds", 1000}}));
        QPointer<UpdateProgress> view = startedDownload();
        ASSERT_NE(view, nullptr);
        for (int i = 0; i < c.stubbornAnswers; ++i)
            velmora_sim_script_reply(
                "main_get_common",
                nlohmann::json::array({0, R"({"total_size":1000,"downloaded_size":5})"}).dump().c_str());
        const QString id = view->downloaderId();
        QTest::mouseClick(root().findChild<QPushButton *>("updateCancel"), Qt::LeftButton);
        EXPECT_FALSE(view->polling());
        ASSERT_TRUE(runUntil([&] { return sentCommon("cancel-downloader") == QStringList{id}; }));
        // Time moves on in small steps while the answers come in.
        EXPECT_TRUE(settleUntil([&] {
            clock->advance(20);
            return !progress() && !shownDialog(&root());
        }));
        EXPECT_GE(clock->nowMs(), 300 * c.polls);
        clock->advance(3000);
        EXPECT_EQ(progressQueries("main_get_common"), c.polls);
        EXPECT_EQ(progressQueries("main_get_common_sync"), 0);
        // The view is gone with its handlers: a late event starts nothing.
        velmora_sim_inject_global_event("main", R"({"name": "extract-update-dmg", "err": ""})");
        velmora_sim_inject_global_event("main", R"({"name": "download-new-version", "id": "7"})");
        settleFor(100);
        EXPECT_EQ(shownDialog(&root()), nullptr);
        velmora_sim_clear_scripted_replies();
        TearDown();
    }
}

// A second start while the dialog is open replaces it; the first view goes
// after the second took the core's events, and must leave them to it.
TEST_F(InAppUpdate, AStartOverAnOpenDialogKeepsTheNewViewListening) {
    start(release({{"seconds", 1000}}));
    QPointer<UpdateProgress> first = startedDownload();
    ASSERT_TRUE(first);
    handleUpdate(*main, kReleasePage);
    ASSERT_TRUE(settleUntil([&] { return !first && progress() && progress()->polling(); }));
    velmora_sim_inject_global_event("main", R"({"name": "extract-update-dmg", "err": ""})");
    EXPECT_TRUE(runUntil([&] { return shownDialogButton(&root(), "OK") != nullptr; }));
}

// After a failed download Retry starts again, and the new view takes the
// events although the old one goes after it; after a failed unpack the same
// image would fail again, so there is no Retry.
TEST_F(InAppUpdate, RetryFollowsAFailedDownloadButNotAFailedUnpack) {
    start(release({{"fail", "progress"}, {"seconds", 0}}));
    LogCapture log;
    startedDownload();
    clock->advance(300);
    ASSERT_TRUE(runUntil([&] { return errorDialogShown(); }));
    EXPECT_TRUE(log.contains("Download new version error: The connection to the release server was lost"));
    QTest::mouseClick(shownDialogButton(&root(), "Retry"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return progress() && progress()->polling(); }));
    EXPECT_EQ(sentCommon("download-new-version").size(), 2);
    EXPECT_EQ(sentCommon("remove-downloader"), QStringList());
    settleFor(50); // the first view is gone by now
    velmora_sim_inject_global_event("main", R"({"name": "download-new-version", "error": "refused"})");
    ASSERT_TRUE(runUntil([&] { return errorDialogShown(); })) << "the new view still hears the core";
    EXPECT_TRUE(log.contains("Download new version error: refused"));
    TearDown();

    start(release({{"fail", "unpack"}}));
    startedDownload();
    clock->advance(300);
    ASSERT_TRUE(runUntil([&] { return errorDialogShown(); }));
    EXPECT_EQ(sentCommon("extract-update-dmg"), QStringList{kDownloadUrl});
    EXPECT_TRUE(log.contains("Extract new version error: The downloaded image could not be unpacked"));
    EXPECT_EQ(shownDialogButton(&root(), "Retry"), nullptr);
    EXPECT_NE(shownDialogButton(&root(), "Close"), nullptr);
    EXPECT_FALSE(updateRun(*main).isExtracting.value());
    QTest::mouseClick(shownDialogButton(&root(), "Close"), Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return shownDialog(&root()) == nullptr; }));
}

} // namespace
} // namespace velmora::testing
