// The incoming connections' transfer log: reports from the core's event
// stream become rows of the connection, counted as unread on its client.
#include "cm_fixture.h"
#include "models/chat_model.h"
#include "support/log_capture.h"

namespace velmora::testing {
namespace {

class CmFileLogTest : public CmWindowTest {
protected:
    void SetUp() override {
        CmWindowTest::SetUp();
        conn = addClient({{"name", "Files"}, {"peer_id", "555666777"}, {"is_file_transfer", true}});
        logs().updateCurrentClientId(conn);
        ASSERT_TRUE(runUntil([&] { return logs().currentLogs() != nullptr; }));
    }
    const std::vector<CmFileLog> &rows() { return logs().logsOf(conn)->rows(); }
    Json job(Json fields) {
        fields["connId"] = conn;
        return fields;
    }
    qint64 conn = 0;
};

TEST_F(CmFileLogTest, TransferReportsSetSizesStatesAndTexts) {
    const struct {
        const char *what;
        Json job;
        qint64 finished;
        JobState state;
        const char *display;
        const char *errorText;
    } cases[] = {
        {"half done",
         {{"id", 1}, {"totalSize", 100}, {"finishedSize", 50}},
         50,
         JobState::inProgress,
         "Transfer file",
         ""},
        {"more than the total",
         {{"id", 2}, {"totalSize", 100}, {"finishedSize", 150}},
         100,
         JobState::done,
         "Finished",
         ""},
        {"total 0 keeps the state",
         {{"id", 3}, {"totalSize", 0}, {"finishedSize", 10}},
         0,
         JobState::none,
         "Waiting",
         ""},
        {"cancelled", {{"id", 4}, {"totalSize", 10}, {"cancel", true}}, 0, JobState::done, "Skipped", "skipped"},
        {"skipped", {{"id", 5}, {"totalSize", 10}, {"error", "skipped"}}, 0, JobState::done, "Skipped", "skipped"},
        {"done wins over an error",
         {{"id", 6}, {"done", true}, {"error", "disk full"}},
         0,
         JobState::done,
         "Finished",
         ""},
        {"an error",
         {{"id", 7}, {"totalSize", 10}, {"finishedSize", 2}, {"error", "disk full"}},
         2,
         JobState::error,
         "Error",
         "disk full"},
        {"an id as text",
         {{"id", "8"}, {"dataSource", "/srv/a.txt"}, {"isRemote", true}},
         0,
         JobState::none,
         "Waiting",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = rows().size();
        report("transfer", job(c.job));
        ASSERT_EQ(rows().size(), before + 1);
        const CmFileLog &row = rows().back();
        EXPECT_EQ(row.finishedSize, c.finished);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.display(), c.display);
        EXPECT_EQ(row.errorText, c.errorText);
    }
    EXPECT_EQ(rows().back().id, 8);
    EXPECT_EQ(rows().back().fileName, "/srv/a.txt");
    EXPECT_EQ(rows().back().action, CmFileAction::remoteToLocal);
    EXPECT_EQ(rows().front().action, CmFileAction::localToRemote);

    // A later report of an id finds its row again.
    report("transfer", job({{"id", 1}, {"totalSize", 100}, {"finishedSize", 100}}));
    EXPECT_EQ(rows().size(), std::size(cases));
    EXPECT_EQ(rows().front().state, JobState::done);
    EXPECT_EQ(unread(conn), int(std::size(cases)));
}

TEST_F(CmFileLogTest, ActionsAddRowsAndAFolderRemoveReplacesTheRemovesInside) {
    report("create_dir", job({{"id", 10}, {"path", "/d"}}));
    report("remove", job({{"id", 11}, {"path", "/d/a.txt"}}));
    report("remove", job({{"id", 12}, {"path", "/d\\b.txt"}}));
    report("remove", job({{"id", 13}, {"path", "/dx/c.txt"}}));
    report("rename", job({{"path", "/e.txt"}, {"newName", "f.txt"}}));
    ASSERT_EQ(rows().size(), 5u);
    EXPECT_EQ(rows()[4].fileName, "/e.txt -> f.txt");
    EXPECT_EQ(rows()[4].id, 0);
    EXPECT_EQ(unread(conn), 5);

    // The two removes inside /d go, the one in /dx stays; unread 5 - 2 + 1.
    report("remove", job({{"id", 14}, {"path", "/d"}, {"dir", true}}));
    ASSERT_EQ(rows().size(), 4u);
    EXPECT_EQ(rows()[1].fileName, "/dx/c.txt");
    EXPECT_EQ(rows()[3].action, CmFileAction::remove);
    EXPECT_EQ(unread(conn), 4);

    // Fewer unread than removed rows: the count stays and the row adds one.
    report("remove", job({{"id", 15}, {"path", "/dx/c/d"}}));
    client(conn).unreadCount->set(0);
    report("remove", job({{"id", 16}, {"path", "/dx"}, {"dir", true}}));
    EXPECT_EQ(unread(conn), 1);

    // A transfer whose id is no number is id 0: it takes over the rename row.
    const size_t before = rows().size();
    report("transfer", job({{"id", "seven"}, {"dataSource", "/g.bin"}, {"totalSize", 4}, {"finishedSize", 4}}));
    EXPECT_EQ(rows().size(), before);
    auto renamed =
        std::find_if(rows().begin(), rows().end(), [](const CmFileLog &r) { return r.fileName == "/g.bin"; });
    ASSERT_NE(renamed, rows().end());
    EXPECT_EQ(renamed->action, CmFileAction::localToRemote);
    EXPECT_EQ(renamed->state, JobState::done);
}

TEST_F(CmFileLogTest, ABadRecordEndsItsReportOnly) {
    LogCapture log;
    // The list stops at the job of the wrong type; the one before it stays.
    report("transfer",
           Json::array({job({{"id", 1}, {"totalSize", 9}}), job({{"id", 2}, {"totalSize", "big"}}), job({{"id", 3}})}));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].totalSize, 9);
    EXPECT_TRUE(log.contains("onFileTransferLog:"));
    injectEvent("cm", {{"name", "cm_file_transfer_log"}, {"transfer", "{not json"}});
    report("remove", job({{"id", "not a number"}, {"path", "/x"}}));
    report("rename", Json::array({1}));
    EXPECT_EQ(rows().size(), 1u);
    // The next good report goes in.
    report("create_dir", job({{"id", 4}, {"path", "/ok"}}));
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(CmFileLogTest, ReportsOfAConnectionWithoutACardAreDropped) {
    LogCapture log;
    // The window builds a card, and with it the log, for every listed client;
    // a connection it never listed has none.
    Json record{{"connId", 777}, {"id", 1}, {"path", "/x"}};
    report("create_dir", record);
    report("transfer", record);
    EXPECT_EQ(logs().logsOf(777), nullptr);
    EXPECT_EQ(log.matching("jobTable should not be null").size(), 2);
    EXPECT_EQ(rows().size(), 0u);
}

TEST_F(CmFileLogTest, TheOpenSidePageOfTheSelectedConnectionCountsNothing) {
    ChatModel &chat = app.globalFFI().chatModel();
    server().jumpTo(conn);
    chat.toggleCMFilePage();
    ASSERT_TRUE(chat.isShowCMSidePage);
    report("create_dir", job({{"id", 1}, {"path", "/a"}}));
    report("transfer", job({{"id", 2}}));
    report("remove", job({{"id", 3}, {"path", "/a"}, {"dir", true}}));
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(unread(conn), 0);
    chat.toggleCMFilePage();
    report("rename", job({{"path", "/a"}, {"newName", "b"}}));
    EXPECT_EQ(unread(conn), 1);
}

TEST_F(CmFileLogTest, SpeedChangesOnlyOnTicksOverASecondApart) {
    auto clock = std::make_shared<FakeClock>();
    logs().setClock(clock);
    auto at = [&](int advanceMs, qint64 transferred) {
        clock->advance(advanceMs);
        report("transfer", job({{"id", 1}, {"totalSize", 1000}, {"finishedSize", 1}, {"transferred", transferred}}));
        return rows()[0].speed;
    };
    EXPECT_EQ(at(0, 100), 0);     // the clock starts: no tick yet
    EXPECT_EQ(at(999, 300), 0);   // 999 ms is not over 999
    EXPECT_EQ(at(1, 400), 400);   // 1000 ms: a tick
    EXPECT_EQ(at(500, 900), 400); // between ticks the speed stays
    EXPECT_EQ(at(500, 1000), 600);
}

TEST_F(CmFileLogTest, ASelectionShowsItsConnectionsRowsFromTheNextTurn) {
    report("create_dir", job({{"id", 1}, {"path", "/a"}}));
    // A new client's card selects its log as soon as it is built.
    const qint64 other = addClient({{"name", "B"}, {"peer_id", "2"}, {"is_file_transfer", true}});
    ASSERT_TRUE(runUntil([&] { return logs().currentConnId() == other; }));
    EXPECT_EQ(logs().currentLogs()->size(), 0);
    logs().updateCurrentClientId(conn);
    EXPECT_EQ(logs().currentConnId(), other);
    ASSERT_TRUE(runUntil([&] { return logs().currentConnId() == conn; }));
    EXPECT_EQ(logs().currentLogs()->size(), 1);
}

} // namespace
} // namespace velmora::testing
