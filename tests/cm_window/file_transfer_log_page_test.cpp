// The transfer log page over the global bundle's log: the empty card, one
// painted card per row, and what a card shows by the row's state.
#include "cm_fixture.h"
#include "desktop/file_transfer/file_transfer_log_page.h"

#include <QImage>
#include <QListView>

namespace velmora::testing {
namespace {

class LogPageTest : public CmWindowTest {
protected:
    void SetUp() override {
        CmWindowTest::SetUp();
        conn = addClient({{"name", "Files"}, {"peer_id", "555666777"}, {"is_file_transfer", true}});
        logs().updateCurrentClientId(conn);
        ASSERT_TRUE(runUntil([&] { return logs().currentLogs() != nullptr; }));
        page = std::make_unique<FileTransferLogPage>(app);
        page->resize(400, 480);
        page->show();
    }
    void TearDown() override {
        page.reset();
        CmWindowTest::TearDown();
    }
    // The rows of the painted list that hold ink: how many cards are drawn.
    int paintedCards() {
        const QImage shot = page->list()->viewport()->grab().toImage();
        int cards = 0;
        bool inCard = false;
        const QColor base = shot.pixelColor(0, shot.height() - 1);
        for (int y = 0; y < shot.height(); ++y) {
            const bool ink = shot.pixelColor(shot.width() / 2, y) != base;
            if (ink && !inCard) ++cards;
            inCard = ink;
        }
        return cards;
    }
    qint64 conn = 0;
    std::unique_ptr<FileTransferLogPage> page;
};

TEST_F(LogPageTest, EmptyUntilTheFirstRowThenOneCardPerRow) {
    EXPECT_TRUE(page->showsEmptyCard());
    report("transfer",
           {{"connId", conn}, {"id", 1}, {"dataSource", "/a.bin"}, {"totalSize", 1000}, {"finishedSize", 500}});
    ASSERT_TRUE(runUntil([&] { return !page->showsEmptyCard(); }));
    report("create_dir", {{"connId", conn}, {"id", 2}, {"path", "/new"}});
    report("rename", {{"connId", conn}, {"path", "/a"}, {"newName", "b"}});
    ASSERT_TRUE(runUntil([&] { return page->list()->model()->rowCount() == 3; }));
    EXPECT_EQ(paintedCards(), 3);
    EXPECT_EQ(page->list()->model()->index(2, 0).data().toString(), "/a -> b");
    // A progress report changes the card in place: still three.
    report("transfer",
           {{"connId", conn}, {"id", 1}, {"dataSource", "/a.bin"}, {"totalSize", 1000}, {"finishedSize", 1000}});
    EXPECT_EQ(page->list()->model()->rowCount(), 3);
    // A folder remove that drops rows shows the shorter list.
    report("remove", {{"connId", conn}, {"id", 3}, {"path", "/d/x"}});
    report("remove", {{"connId", conn}, {"id", 4}, {"path", "/d"}, {"dir", true}});
    ASSERT_TRUE(runUntil([&] { return page->list()->model()->rowCount() == 4; }));
    EXPECT_EQ(paintedCards(), 4);
}

TEST_F(LogPageTest, AnotherSelectionShowsItsOwnRows) {
    report("create_dir", {{"connId", conn}, {"id", 1}, {"path", "/a"}});
    ASSERT_TRUE(runUntil([&] { return page->list()->model()->rowCount() == 1; }));
    const qint64 other = addClient({{"name", "B"}, {"peer_id", "2"}, {"is_file_transfer", true}});
    logs().updateCurrentClientId(other);
    ASSERT_TRUE(runUntil([&] { return page->showsEmptyCard(); }));
    EXPECT_EQ(page->list()->model()->rowCount(), 0);
}

} // namespace
} // namespace velmora::testing
