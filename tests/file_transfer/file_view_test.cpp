// One pane of a file-transfer session as the user sees it: real widgets
// over a real session bundle to the stand-in's simulated peer, driven by
// QTest events, with a hand-driven clock for double-clicks and typing.
#include "common/theme.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/platform_image.h"
#include "desktop/file_transfer/file_list_model.h"
#include "desktop/file_transfer/file_list_view.h"
#include "desktop/file_transfer/file_location_bar.h"
#include "desktop/file_transfer/file_manager_view.h"
#include "desktop/file_transfer/file_pane_toolbar.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "support/fake_clock.h"
#include "support/file_bundle_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Returns the first visible menu, or null. Closed menus may still exist as top-level widgets until
// they are deleted, so being there is not enough.
LocalPopupMenu *openMenu() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<LocalPopupMenu *>(w); m && m->isVisible()) return m;
    return nullptr;
}

// Labels without text are left out, so an icon label doesn't appear among the entries.
QStringList menuLabels(LocalPopupMenu *menu) {
    QStringList out;
    for (QLabel *l : menu->findChildren<QLabel *>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

int dividerCount(LocalPopupMenu *menu) { return int(menu->findChildren<PopupMenuDivider *>().size()); }

// Finds the label and climbs to an ancestor at least 20 pixels high, so the click lands on the
// entry rather than on its text. Gives false if no menu is open or the label isn't in it, which is
// why callers assert the result.
bool clickMenuEntry(const QString &label) {
    LocalPopupMenu *menu = openMenu();
    if (!menu) return false;
    for (QLabel *l : menu->findChildren<QLabel *>()) {
        if (l->text() != label) continue;
        QWidget *entry = l->parentWidget();
        while (entry->parentWidget() && entry->height() < 20) entry = entry->parentWidget();
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        return true;
    }
    return false;
}

// Keeps the panes a test creates, and the one clock they share, and adds helpers that act on rows
// by name. A test opens a bundle, calls pane() for a side, and then drives the widgets with mouse
// and key events.
class FileViewTest : public FileBundleTest {
protected:
    // The menu is closed first and the panes deleted next, while the controllers and bundles they
    // refer to still exist; the base class takes its part down last.
    void TearDown() override {
        if (LocalPopupMenu *m = openMenu()) m->close();
        // The list holds guarded pointers, so a pane that is already gone reads as null and
        // deleting it does nothing.
        for (auto &v : views_) delete v.data();
        views_.clear();
        FileBundleTest::TearDown();
    }

    // A pane alone in the test window, over the controller of its bundle.
    // The local pane shows this test's local folder (the core keeps the
    // home folder of the first test that asked).
    FileManagerView &pane(FFI &b, bool isLocal) {
        FileController &c = isLocal ? local(b) : remote(b);
        if (isLocal) {
            EXPECT_TRUE(awaitValue(c.openDirectory(q(local_))));
        }
        // The pane is a child of the test window and fills it. A test with two panes has to place
        // them itself, since the second would cover the first.
        auto *v = new FileManagerView(c, b, &window_, clock_);
        v->setGeometry(window_.rect());
        v->show();
        views_.push_back(v);
        spin();
        return *v;
    }

    // Reads the model's rows, so entries filtered out by a search are missing from the result.
    static QStringList shownNames(const FileManagerView &v) {
        QStringList out;
        const FileListModel &m = v.list()->listModel();
        for (int row = 0; row < m.rowCount(); ++row) out << m.entryAt(row)->name;
        return out;
    }
    // Reads the controller and not the rows, so a selected entry hidden by the search is included.
    // The names are sorted because the order of selecting is of no interest here.
    static QStringList selectedNames(const FileManagerView &v) {
        QStringList out;
        for (const auto &e : v.controller().selectedItems().items()) out << e->name;
        out.sort();
        return out;
    }
    // Gives viewport coordinates, which is why the clicks below go to the viewport and not to the
    // list itself.
    static QRect rowRect(const FileManagerView &v, int row) {
        return v.list()->visualRect(v.list()->model()->index(row, 0));
    }
    // A click on a shown row, a second after the last one unless told otherwise.
    void clickRow(FileManagerView &v, const QString &name, Qt::KeyboardModifiers mods = {}, qint64 after = 1000) {
        // The time passes before the click. With the default of 1000 ms two calls in a row stay
        // two single clicks.
        clock_->advance(after);
        // A name that isn't shown gives -1. The assertion then ends only this helper, marks the
        // test as failed, and lets the caller go on.
        const int row = int(shownNames(v).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        QTest::mouseClick(v.list()->viewport(), Qt::LeftButton, mods, rowRect(v, row).center());
    }
    void rightClickRow(FileManagerView &v, const QString &name) {
        const int row = int(shownNames(v).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        QTest::mouseClick(v.list()->viewport(), Qt::RightButton, {}, rowRect(v, row).center());
    }
    // The gap is added before every character, the first included, so it also separates this text
    // from whatever was typed before it.
    void type(FileManagerView &v, const QString &text, qint64 after = 100) {
        for (QChar c : text) {
            clock_->advance(after);
            QTest::keyClick(v.list(), c.toLatin1());
        }
    }
    // Polls until the controller shows the folder, because a listing may arrive after the click
    // that asked for it.
    bool opened(FileController &c, const QString &path) {
        return runUntil([&] { return c.directory().path == path; }, 3000);
    }

    // Double-click, type-ahead and tooltip times in these tests pass only when a test advances
    // this clock, so limits such as 499 and 500 ms can be hit exactly.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::vector<QPointer<FileManagerView>> views_;
};

} // namespace

// ---- cells ----

TEST(FileListCells, TimesInLocalTimeSizesAndDrives) {
    Entry file;
    file.modifiedTime = 0;
    // 1023 is the last size shown in bytes; 1024 already reads 1.00 KB.
    file.size = 1023;
    // The time is followed by three spaces, and they belong to the cell's text.
    EXPECT_EQ(modifiedCellText(file),
              QDateTime::fromSecsSinceEpoch(0).toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + "   ");
    EXPECT_EQ(sizeCellText(file), "1023.00 B");
    file.size = 1024;
    EXPECT_EQ(sizeCellText(file), "1.00 KB");
    Entry drive;
    drive.entryType = 3;
    // A drive has a single space for its time and nothing for its size.
    EXPECT_EQ(modifiedCellText(drive), " ");
    EXPECT_EQ(sizeCellText(drive), "");
    Entry folder;
    folder.entryType = 0;
    // A folder shows no size even when its record carries one.
    folder.size = 4096;
    EXPECT_EQ(sizeCellText(folder), "");
}

TEST(FileListCells, SearchIsCaseSensitiveOverNames) {
    QList<std::shared_ptr<Entry>> entries;
    for (const char *name : {"abc.txt", "ABC.txt", "xabcx", "ab c"}) {
        auto e = std::make_shared<Entry>();
        e->name = QString::fromLatin1(name);
        entries << e;
    }
    // The result holds positions in the whole list and not names: "abc" is found at 0 and inside
    // "xabcx" at 2, while "ab c" is split by its space and "ABC.txt" differs in case.
    EXPECT_EQ(matchingPositions(entries, "abc"), (QVector<int>{0, 2}));
    EXPECT_EQ(matchingPositions(entries, "ABC"), (QVector<int>{1}));
    EXPECT_TRUE(matchingPositions(entries, "zzz").isEmpty());
}

TEST(PlatformImage, KeysAndTheEmptyName) {
    // The platform is matched by name, and an unknown one such as "BeOS" falls back to the Windows
    // key.
    const struct {
        const char *platform, *key;
    } cases[] = {{"Mac OS", "mac"}, {"Linux", "linux"}, {"Android", "android"}, {"Windows", "win"}, {"BeOS", "win"}};
    for (const auto &c : cases) EXPECT_EQ(platformImageKey(c.platform), c.key) << c.platform;
    // An empty name still gives an image of the requested size, but a transparent one, so a layout
    // keeps its place while the platform isn't known.
    const QImage empty = getPlatformImage(QString(), 50).toImage();
    EXPECT_EQ(empty.size(), QSize(50, 50));
    EXPECT_EQ(qAlpha(empty.pixel(25, 25)), 0);
    const QImage win = getPlatformImage("Windows", 50).toImage();
    EXPECT_EQ(win.size(), QSize(50, 50));
    EXPECT_GT(qAlpha(win.pixel(15, 15)), 0);
}

// ---- columns ----

TEST(FileListColumns, WindowShareDividerLimitAndGrowth) {
    ColumnWidths w;
    // Each column starts with 11.5 percent of the window: 800 * 0.115 = 92. The minimum is a third
    // of that, about 30.67.
    w.followWindowWidth(800);
    EXPECT_DOUBLE_EQ(w.name, 92);
    EXPECT_DOUBLE_EQ(w.minimum, 92.0 / 3);
    // What one column loses its neighbour gains: two drags of -30 take name from 92 to 32 and
    // modified from 92 to 152. A further -2 would leave 30, below the minimum.
    w.drag(ColumnWidths::Divider::nameModified, -30);
    w.drag(ColumnWidths::Divider::nameModified, -30);
    EXPECT_DOUBLE_EQ(w.name, 32);
    // The drag that would cross the limit is ignored as a whole.
    w.drag(ColumnWidths::Divider::nameModified, -2);
    EXPECT_DOUBLE_EQ(w.name, 32);
    EXPECT_DOUBLE_EQ(w.modified, 152);
    // Size would fall from 92 to 22, under 30.67, so neither of the two columns moves.
    w.drag(ColumnWidths::Divider::modifiedSize, 70);
    EXPECT_DOUBLE_EQ(w.modified, 152); // size would reach the minimum
    // Passing the same width again must not undo the drags.
    w.followWindowWidth(800);
    EXPECT_DOUBLE_EQ(w.name, 32);
    // From 800 to 1200 is a factor of 1.5, applied to the dragged widths: 32 becomes 48, 152
    // becomes 228, 92 becomes 138, and the minimum grows to 46.
    w.followWindowWidth(1200);
    EXPECT_DOUBLE_EQ(w.name, 48);
    EXPECT_DOUBLE_EQ(w.modified, 228);
    EXPECT_DOUBLE_EQ(w.size, 138);
    EXPECT_DOUBLE_EQ(w.minimum, 46);
}

// The header's divider moves the columns of the rows; a window that grows
// by half widens every column by half.
TEST_F(FileViewTest, DividerDragAndWindowGrowthMoveTheRowCells) {
    writeBytes(local_ / "one.txt", "1");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    EXPECT_DOUBLE_EQ(v.columnWidths().name, 800 * 0.115);

    auto *divider = v.header()->findChild<QWidget *>("nameModifiedDivider");
    ASSERT_TRUE(divider);
    // Presses in the middle of the divider, moves by dx and releases. Positions are relative to
    // the divider, so the same code works again after it has moved.
    auto drag = [&](int dx) {
        const QPoint start = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        // Built by hand so that the event states the left button as held during the move.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                         QPointF(divider->mapToGlobal(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(divider, &move);
        QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };
    drag(-30);
    drag(-30);
    // Would leave 30 pixels, under the minimum of about 30.67, so the width stays at 92 - 60 = 32.
    drag(-2);
    EXPECT_DOUBLE_EQ(v.columnWidths().name, 800 * 0.115 - 60);
    // The rows and the header must agree: the name cell ends where the divider stands. Cells use
    // whole pixels, hence the conversion to int.
    const auto cells = v.list()->cellRects(rowRect(v, 0));
    EXPECT_EQ(cells[0].width(), int(800 * 0.115 - 60));
    EXPECT_EQ(divider->x(), int(800 * 0.115 - 60));

    // 1200 is one and a half times 800, so dragged and untouched columns grow alike; spin() lets
    // the resize reach the pane first.
    window_.resize(1200, 600);
    spin();
    EXPECT_DOUBLE_EQ(v.columnWidths().name, (800 * 0.115 - 60) * 1.5);
    EXPECT_DOUBLE_EQ(v.columnWidths().size, 800 * 0.115 * 1.5);
    EXPECT_DOUBLE_EQ(v.columnWidths().minimum, 800 * 0.115 / 3 * 1.5);
}

TEST_F(FileViewTest, HeaderClicksToggleTheSortAndTheArrow) {
    for (const char *name : {"b.txt", "a.txt", "c.txt"}) writeBytes(local_ / name, name);
    writeBytes(local_ / "big.bin", std::string(5000, 'x'));
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    // "big.bin" stands between "b.txt" and "c.txt" because a dot sorts before the letter i.
    EXPECT_EQ(shownNames(v), (QStringList{"a.txt", "b.txt", "big.bin", "c.txt"}));
    // arrowOf() gives a value for the column that sorts and nothing for the others.
    EXPECT_EQ(v.header()->arrowOf(SortBy::name), std::optional<bool>(true));
    EXPECT_EQ(v.header()->arrowOf(SortBy::size), std::nullopt);

    auto clickTitle = [&](const char *title) {
        auto *w = v.header()->findChild<QWidget *>(QString("fileHeader") + title);
        ASSERT_TRUE(w) << title;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
    };
    // Name is the active column already, so a click reverses it. A click on another column, as
    // with Size below, starts that one ascending.
    clickTitle("Name");
    EXPECT_EQ(shownNames(v), (QStringList{"c.txt", "big.bin", "b.txt", "a.txt"}));
    EXPECT_EQ(v.header()->arrowOf(SortBy::name), std::optional<bool>(false));
    clickTitle("Size");
    EXPECT_EQ(v.controller().sortBy(), SortBy::size);
    EXPECT_TRUE(v.controller().sortAscending());
    // The largest first: the arrow points down, as Name's does for Z to A.
    EXPECT_EQ(shownNames(v).first(), "big.bin");
    EXPECT_EQ(v.header()->arrowOf(SortBy::name), std::nullopt);
    EXPECT_EQ(v.header()->arrowOf(SortBy::size), std::optional<bool>(false));
    // The second click makes the sort descending, which for sizes means smallest first, and the
    // arrow turns with it.
    clickTitle("Size");
    EXPECT_EQ(shownNames(v).last(), "big.bin");
    EXPECT_EQ(v.header()->arrowOf(SortBy::size), std::optional<bool>(true));
}

// ---- clicks ----

TEST_F(FileViewTest, ClicksSelectByTheModifiersHeld) {
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) writeBytes(local_ / name, name);
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    ASSERT_EQ(shownNames(v).size(), 5);

    // The steps share one selection, so their order matters: Shift on a.txt reaches to d.txt only
    // because the step before left d.txt selected. The second Shift step works upwards in the same
    // way, from e.txt to c.txt.
    const struct {
        const char *click;
        Qt::KeyboardModifiers mods;
        QStringList selected;
    } steps[] = {
        {"b.txt", {}, {"b.txt"}},
        {"d.txt", Qt::ControlModifier, {"b.txt", "d.txt"}},
        {"b.txt", Qt::ControlModifier, {"d.txt"}}, // Ctrl on a selected row removes it
        {"a.txt", Qt::ShiftModifier, {"a.txt", "b.txt", "c.txt", "d.txt"}},
        {"e.txt", {}, {"e.txt"}},
        {"c.txt", Qt::ShiftModifier, {"c.txt", "d.txt", "e.txt"}},
    };
    for (const auto &s : steps) {
        clickRow(v, s.click, s.mods);
        EXPECT_EQ(selectedNames(v), s.selected) << s.click;
    }

    // Shift with nothing selected selects the clicked row alone.
    v.controller().selectedItems().clear();
    clickRow(v, "b.txt", Qt::ShiftModifier);
    EXPECT_EQ(selectedNames(v), QStringList{"b.txt"});

    // Shift while the selected row is hidden by the search: the clicked row alone.
    v.onSearchText("c");
    type(v, "a"); // type-ahead reaches the hidden a.txt
    EXPECT_EQ(selectedNames(v), QStringList{"a.txt"});
    EXPECT_EQ(shownNames(v), QStringList{"c.txt"});
    clickRow(v, "c.txt", Qt::ShiftModifier);
    EXPECT_EQ(selectedNames(v), QStringList{"c.txt"});
}

// The core's double-click time is 500 ms: clicks 499 ms apart open the
// folder, 500 ms apart they do not, and a click on another row between
// them makes the second a plain click.
TEST_F(FileViewTest, DoubleClickAgainstTheCoresTime) {
    fs::create_directories(local_ / "sub");
    writeBytes(local_ / "f.txt", "f");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    FileController &c = v.controller();
    const QString home = c.directory().path;

    clickRow(v, "sub");
    // Exactly 500 ms is already too late, so this click only selects.
    clickRow(v, "sub", {}, 500);
    // Leaves time for a folder opened by mistake to appear before the path is compared.
    runFor(50);
    EXPECT_EQ(c.directory().path, home);
    EXPECT_EQ(selectedNames(v), QStringList{"sub"});

    clickRow(v, "sub");
    // The two clicks on "sub" are 20 ms apart in all, well within the limit; only the click on
    // another row keeps them from counting as a double-click.
    clickRow(v, "f.txt", {}, 10);
    clickRow(v, "sub", {}, 10);
    runFor(50);
    EXPECT_EQ(c.directory().path, home);

    // Pairs with the last click on "sub", 499 ms before. Opening the folder also clears the
    // selection that the first click made.
    clickRow(v, "sub", {}, 499);
    ASSERT_TRUE(opened(c, q(local_ / "sub")));
    EXPECT_TRUE(c.selectedItems().items().isEmpty());
}

// ---- type-ahead ----

TEST_F(FileViewTest, TypeAheadSearchesNextAndRestartsAfterAPause) {
    for (const char *name : {"a.txt", "ba.txt", "bb.txt", "bo.txt", "c.txt"}) writeBytes(local_ / name, name);
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    // The gap is the time before the key: 100 ms continues the search, 1600 ms starts a new one.
    // Repeating a letter steps through the names that begin with it, ba, bb, bo and then ba again.
    const struct {
        const char *keys;
        qint64 gap;
        const char *selected;
    } steps[] = {
        {"b", 2000, "ba.txt"}, {"b", 100, "bb.txt"}, {"o", 100, "bo.txt"}, // "bo" is searched
        {"c", 1600, "c.txt"},                                              // a pause starts over
        {"b", 1600, "ba.txt"}, {"b", 100, "bb.txt"}, {"b", 100, "bo.txt"},
        {"b", 100, "ba.txt"}, // after the last match the first again
        {"z", 1600, nullptr}, // no match: nothing selected
    };
    for (const auto &s : steps) {
        type(v, s.keys, s.gap);
        // A null name stands for an empty selection: a key without a match also drops what was
        // selected before.
        EXPECT_EQ(selectedNames(v), s.selected ? QStringList{s.selected} : QStringList{}) << s.keys;
    }
}

// A jump scrolls the table to the entry's position in the whole folder.
TEST_F(FileViewTest, TypeAheadScrollsToTheEntrysRow) {
    // Two digits with a leading zero make the order by name the order by number, so n30.txt is row
    // 30.
    for (int i = 0; i < 60; ++i) writeBytes(local_ / QString("n%1.txt").arg(i, 2, 10, QChar('0')).toStdString(), "x");
    writeBytes(local_ / "zeta.txt", "z");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    QScrollBar *bar = v.list()->verticalScrollBar();
    // "n" after a long pause starts the search, and "3" follows 100 ms later, so together they
    // look for "n3", whose first match is n30.txt.
    type(v, "n", 2000);
    type(v, "3");
    EXPECT_EQ(selectedNames(v), QStringList{"n30.txt"});
    // The row is brought to the top if the table can scroll that far; otherwise the bar stops at
    // its maximum.
    EXPECT_EQ(bar->value(), std::min(30 * FileListView::kRowHeight, bar->maximum()));
    // zeta.txt is row 60, the last one, so its position lies beyond the scroll range and the bar
    // ends at its maximum.
    type(v, "z", 2000);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Each cell tells its full text half a second after the pointer stops on
// it; the pane under the pointer takes the keys.
TEST_F(FileViewTest, CellTooltipsAfterHalfASecondAndFocusFollowsThePointer) {
    writeBytes(local_ / "a-rather-long-name-that-does-not-fit-its-column.txt", std::string(2048, 'x'));
    FFI &b = open(addPeer("Linux"));
    FileManagerView &l = pane(b, true);
    FileManagerView &r = pane(b, false);
    // Both panes were created with the size of the window, so they are placed side by side to let
    // the pointer reach each of them.
    r.setGeometry(0, 0, 400, 600);
    l.setGeometry(400, 0, 400, 600);
    const auto cells = l.list()->cellRects(rowRect(l, 0));
    // Cell 0 is the name and cell 2 the size; 2048 bytes read as 2.00 KB.
    const struct {
        int cell;
        QString text;
    } cases[] = {{0, "a-rather-long-name-that-does-not-fit-its-column.txt"}, {2, "2.00 KB"}};
    for (const auto &c : cases) {
        QTest::mouseMove(l.list()->viewport(), cells[c.cell].center());
        // One millisecond short of the delay. The check accepts some other tooltip and rules out
        // only this cell's text.
        clock_->advance(499);
        EXPECT_FALSE(QToolTip::isVisible() && QToolTip::text() == c.text);
        clock_->advance(1);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), c.text);
        // Hidden again so that the next case can't pass on a tooltip left from this one.
        QToolTip::hideText();
    }
    EXPECT_EQ(l.list()->cellTextAt(cells[1].center()).right(3), "   ");

    // The enter events are sent directly to each list, so the focus can be checked without moving
    // a real pointer between the panes.
    QEnterEvent enterRemote(QPointF(5, 5), QPointF(5, 5), r.list()->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(r.list(), &enterRemote);
    EXPECT_TRUE(r.list()->hasFocus() || QApplication::focusWidget() == r.list());
    QEnterEvent enterLocal(QPointF(5, 5), QPointF(5, 5), l.list()->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(l.list(), &enterLocal);
    EXPECT_EQ(QApplication::focusWidget(), l.list());
}

// After a change of folder the breadcrumbs scroll to their end, so the
// last segment is in view.
TEST_F(FileViewTest, BreadcrumbsScrollToTheEndAfterAChange) {
    fs::path deep = local_;
    for (const char *part : {"first-long-folder", "second-long-folder", "third-long-folder", "fourth-long-folder"})
        deep /= part;
    fs::create_directories(deep);
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    // The narrow pane is what makes four long folder names overflow the breadcrumbs.
    v.setGeometry(0, 0, 420, 600);
    ASSERT_TRUE(awaitValue(v.controller().openDirectory(q(deep))));
    QScrollBar *bar = v.toolbar()->locationBar()->breadcrumbs()->horizontalScrollBar();
    spin();
    // Needed for the test to mean anything: if the crumbs fitted, the value and the maximum would
    // both be 0 and the last check would pass without any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    // The scrolling waits for the clock, so the bar is still at its start just before this.
    clock_->advance(200);
    EXPECT_TRUE(settleUntil([&] { return bar->value() == bar->maximum(); }));
}

// The rows and the transfer button follow a change between light and dark.
TEST_F(FileViewTest, RowsAndTheTransferButtonFollowTheLook) {
    FFI &b = open(addPeer("Linux"));
    // Set before the pane is made, so its first colours come from the light palette and not from
    // the system's.
    window_.setPalette(MyTheme::lightTheme().palette);
    FileManagerView &v = pane(b, true);
    QPushButton *send = v.toolbar()->transferButton();
    EXPECT_EQ(v.list()->colors().card, MyTheme::lightTheme().details.card);
    EXPECT_EQ(send->property("textColor").value<QColor>(), QColor(0xE0, 0xE0, 0xE0));
    window_.setPalette(MyTheme::darkTheme().palette);
    // The new palette reaches the list through events, so the colour is waited for. The button has
    // no selection to send here, so both colours are those of its idle look.
    EXPECT_TRUE(settleUntil([&] { return v.list()->colors().card == MyTheme::darkTheme().details.card; }));
    EXPECT_EQ(send->property("textColor").value<QColor>(), QColor(0x80, 0x80, 0x80));
}

// ---- context menu ----

TEST_F(FileViewTest, RenameMenuOnlyForNonDrivesOfPeersFromVersionOneThreeZero) {
    // The version belongs to the peer but decides for both panes: the local pane of a session with
    // a 1.2.9 peer gets no menu either.
    const struct {
        const char *version;
        bool local;
        bool shown;
    } cases[] = {{"1.3.0", false, true}, {"1.4.6", true, true}, {"1.2.9", false, false}, {"1.2.9", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.local ? " local" : " remote"));
        const std::string peer = addPeer("Linux", {{"version", c.version}});
        // The same name is written on both sides, so one right-click works whichever pane the case
        // uses.
        writeBytes(home(peer, false) / "doc.txt", "d");
        writeBytes(local_ / "doc.txt", "d");
        FFI &b = open(peer);
        FileManagerView &v = pane(b, c.local);
        if (!c.local) {
            ASSERT_TRUE(awaitValue(v.controller().openDirectory("/home/sim")));
        }
        rightClickRow(v, "doc.txt");
        // Gives an unwanted menu the chance to open before its absence is checked.
        spin();
        LocalPopupMenu *menu = openMenu();
        EXPECT_EQ(menu != nullptr, c.shown);
        if (!menu) {
            EXPECT_FALSE(v.list()->markedEntry());
            continue;
        }
        EXPECT_EQ(menuLabels(menu), QStringList{"Rename"});
        // The row under the menu stays marked while the menu is open, so the user sees what
        // "Rename" will act on; closing the menu removes the mark.
        ASSERT_TRUE(v.list()->markedEntry());
        EXPECT_EQ(v.list()->markedEntry()->name, "doc.txt");
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return !v.list()->markedEntry(); }));
        // The pane is removed before the next round puts another into the same window.
        delete views_.back().data();
        views_.pop_back();
    }
}

// "Rename" from the menu renames the item on the peer's disk.
TEST_F(FileViewTest, RenameFromTheContextMenu) {
    const std::string peer = addPeer("Linux");
    // home() is the folder on this machine that the simulated peer shows as /home/sim, so the
    // result can be checked on disk.
    writeBytes(home(peer, false) / "old.txt", "o");
    FFI &b = open(peer);
    FileManagerView &v = pane(b, false);
    ASSERT_TRUE(awaitValue(v.controller().openDirectory("/home/sim")));
    rightClickRow(v, "old.txt");
    ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
    ASSERT_TRUE(clickMenuEntry("Rename"));
    QPointer<CustomAlertDialog> d = waitDialog();
    ASSERT_TRUE(d);
    auto *field = d->findChild<DialogTextField *>("renameField");
    ASSERT_TRUE(field);
    // The old text is selected first so that typing replaces it instead of adding to it.
    field->input()->selectAll();
    QTest::keyClicks(field->input(), "new.txt");
    click(d, "renameOk");
    ASSERT_TRUE(runUntil([&] { return fs::exists(home(peer, false) / "new.txt"); }, 5000));
    EXPECT_FALSE(fs::exists(home(peer, false) / "old.txt"));
}

// ---- drives, root menu and transfer buttons ----

// A Windows peer at "/": "This PC" as the one breadcrumb, the drives in the
// root menu; a drive is never selected; with only drives selected "Send"
// and "Delete" keep their active look but cannot be pressed.
TEST_F(FileViewTest, WindowsPeerAtTheRootShowsThisPcAndItsDrives) {
    const std::string peer = addPeer("Windows");
    FFI &b = open(peer);
    FileManagerView &v = pane(b, false);
    FileController &c = v.controller();
    ASSERT_TRUE(awaitValue(c.openDirectory("/")));
    spin();
    ASSERT_EQ(shownNames(v), QStringList{"C:"});
    FileLocationBar *bar = v.toolbar()->locationBar();
    ASSERT_EQ(bar->crumbItems().size(), 1);
    EXPECT_EQ(bar->crumbItems()[0]->property("label").toString(), "This PC");

    // Neither a plain click nor one with Ctrl may select a drive; only "Select All" below does.
    clickRow(v, "C:");
    EXPECT_TRUE(selectedNames(v).isEmpty());
    clickRow(v, "C:", Qt::ControlModifier);
    EXPECT_TRUE(selectedNames(v).isEmpty());

    // Select All takes the drives too.
    QToolButton *more = v.toolbar()->button("More");
    QTest::mouseClick(more, Qt::LeftButton);
    ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
    ASSERT_TRUE(clickMenuEntry("Select All"));
    ASSERT_EQ(selectedNames(v), QStringList{"C:"});
    QPushButton *send = v.toolbar()->transferButton();
    // The same colour with full opacity as for a sendable selection, although the button is
    // disabled: look and state are decided separately.
    EXPECT_EQ(send->property("fillColor").value<QColor>().rgba(), 0xFF0071FFu);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(v.toolbar()->button("Delete")->isEnabled());
    // Emptied here so that the check below sees only calls caused by the two clicks that follow.
    velmora_sim_clear_operation_log();
    QTest::mouseClick(send, Qt::LeftButton);
    QTest::mouseClick(v.toolbar()->button("Delete"), Qt::LeftButton);
    runFor(50);
    EXPECT_EQ(selectedNames(v), QStringList{"C:"});
    EXPECT_TRUE(loggedCalls("session_send_files").empty());
    EXPECT_TRUE(dialogs().empty());

    // The root menu: This PC, a divider, the drives, a divider.
    QTest::mouseClick(bar->rootMenuButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
    LocalPopupMenu *menu = openMenu();
    EXPECT_EQ(menuLabels(menu), (QStringList{"This PC", "C:"}));
    EXPECT_EQ(dividerCount(menu), 2);
    EXPECT_TRUE(dialogs().empty()); // "Waiting" went with the read
    // The waiting box may be deleted or merely hidden by now; both are accepted.
    EXPECT_TRUE(window_.findChildren<QWidget *>("loadingBody").isEmpty() ||
                !window_.findChildren<QWidget *>("loadingBody").first()->isVisible());
    ASSERT_TRUE(clickMenuEntry("C:"));
    // The entry reads "C:" but opens "C:\", the root of the drive.
    EXPECT_TRUE(opened(c, "C:\\"));
}

// A drive list that cannot be read: the menu without drives and without
// the second divider, and the "Waiting" box gone all the same.
TEST_F(FileViewTest, AFailedDriveReadShowsTheRootMenuWithoutDrives) {
    FFI &b = open(addPeer("Windows"));
    FileManagerView &v = pane(b, false);
    // Scripted before the click, so the read that the root menu starts is the one that receives
    // the error.
    velmora_sim_script_reply("session_read_remote_dir", R"([1, "error", "the drives are locked", null])");
    QTest::mouseClick(v.toolbar()->locationBar()->rootMenuButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
    EXPECT_EQ(menuLabels(openMenu()), QStringList{"This PC"});
    EXPECT_EQ(dividerCount(openMenu()), 1);
    // The failure is logged and the menu opens regardless, so the user can still go to the root.
    EXPECT_TRUE(log_->contains("buildBread fetchDirectory err="));
    EXPECT_TRUE(settleUntil([&] {
        for (QWidget *w : window_.findChildren<QWidget *>("loadingBody"))
            if (w->isVisible()) return false;
        return true;
    }));
}

// A POSIX pane at "/" shows "/" alone; its root menu holds "/" and one divider.
TEST_F(FileViewTest, PosixRootMenuAndBreadcrumbTaps) {
    const std::string peer = addPeer("Linux");
    // The peer's folder in the sandbox is what the peer shows as "/", so this creates /a/b there.
    fs::create_directories(sandbox_ / peer / "a" / "b");
    FFI &b = open(peer);
    FileManagerView &v = pane(b, false);
    FileController &c = v.controller();
    ASSERT_TRUE(awaitValue(c.openDirectory("/a/b")));
    spin();
    FileLocationBar *bar = v.toolbar()->locationBar();
    QStringList labels;
    for (QWidget *item : bar->crumbItems()) labels << item->property("label").toString();
    EXPECT_EQ(labels, (QStringList{"/", "a", "b"}));
    // Item 0 is the root and item 1 is "a"; a crumb opens the path up to and including itself,
    // here "/a".
    QTest::mouseClick(bar->crumbItems()[1], Qt::LeftButton);
    ASSERT_TRUE(opened(c, "/a"));

    QTest::mouseClick(bar->rootMenuButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
    EXPECT_EQ(menuLabels(openMenu()), QStringList{"/"});
    EXPECT_EQ(dividerCount(openMenu()), 1);
    ASSERT_TRUE(clickMenuEntry("/"));
    ASSERT_TRUE(opened(c, "/"));
    spin();
    ASSERT_EQ(bar->crumbItems().size(), 1);
    EXPECT_EQ(bar->crumbItems()[0]->property("label").toString(), "/");
}

// The pane's "⋯" opens its menu under the button, never over it.
TEST_F(FileViewTest, TheMoreMenuOpensUnderItsButton) {
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    QToolButton *more = v.toolbar()->moreButton();
    ASSERT_NE(more, nullptr);
    // The click is near the lower right corner on purpose: a menu placed by the pointer would
    // start there, while one placed by the button starts at its left edge.
    QTest::mouseClick(more, Qt::LeftButton, Qt::NoModifier, QPoint(more->width() - 2, more->height() - 2));
    ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
    const QRect button(more->mapToGlobal(QPoint(0, 0)), more->size());
    const QRect menu = openMenu()->geometry();
    EXPECT_FALSE(menu.intersects(button)) << "the menu covers its button";
    // QRect::bottom() is the last row inside the rectangle, so + 1 is the first one beneath the
    // button.
    EXPECT_EQ(menu.top(), button.bottom() + 1);
    EXPECT_EQ(menu.left(), button.left());
    EXPECT_EQ(menuLabels(openMenu()).size(), 3);
    openMenu()->close();
}

// The send button faces the other pane; both start sends of the selection.
TEST_F(FileViewTest, TransferButtonsFaceTheOtherPaneAndSendTheSelection) {
    const std::string peer = addPeer("Linux");
    writeBytes(local_ / "up.txt", "upload");
    fs::create_directories(home(peer, false));
    FFI &b = open(peer);
    FileManagerView &l = pane(b, true);
    FileManagerView &r = pane(b, false);
    ASSERT_TRUE(awaitValue(r.controller().openDirectory("/home/sim")));

    QPushButton *send = l.toolbar()->transferButton();
    QPushButton *receive = r.toolbar()->transferButton();
    EXPECT_EQ(send->text(), "Send");
    EXPECT_EQ(receive->text(), "Receive");
    // Each x is relative to its own toolbar: "Send" comes after "More", and "Receive" comes before
    // "Home".
    EXPECT_GT(send->x(), l.toolbar()->button("More")->x());
    EXPECT_LT(receive->x(), r.toolbar()->button("Home")->x());
    // Nothing selected: the faded look, not pressable.
    EXPECT_EQ(send->property("fillColor").value<QColor>().rgba(), 0xAA0071FFu);
    EXPECT_FALSE(send->isEnabled());

    clickRow(l, "up.txt");
    EXPECT_EQ(send->property("fillColor").value<QColor>().rgba(), 0xFF0071FFu);
    EXPECT_EQ(send->property("textColor").value<QColor>(), QColor(Qt::white));
    ASSERT_TRUE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    // Checked before any waiting, since the selection goes when the send starts and not when the
    // file arrives.
    EXPECT_TRUE(l.controller().selectedItems().items().isEmpty()); // cleared at once
    ASSERT_TRUE(runUntil([&] { return fs::exists(home(peer, false) / "up.txt"); }, 8000));
    EXPECT_EQ(readBytes(home(peer, false) / "up.txt"), "upload");

    // Both sides' platforms were named by the core.
    EXPECT_TRUE(runUntil([&] { return l.toolbar()->showsPlatform() && r.toolbar()->showsPlatform(); }));
}

// "Delete" asks first and keeps the selection until the removal finished.
TEST_F(FileViewTest, DeleteAsksAndClearsTheSelectionAfterwards) {
    writeBytes(local_ / "gone.txt", "g");
    writeBytes(local_ / "kept.txt", "k");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    clickRow(v, "gone.txt");
    QTest::mouseClick(v.toolbar()->button("Delete"), Qt::LeftButton);
    QPointer<CustomAlertDialog> d = waitDialog();
    ASSERT_TRUE(d);
    // Opening the question must leave the selection alone, so that a refusal loses nothing.
    EXPECT_EQ(selectedNames(v), QStringList{"gone.txt"});
    click(d, "fileDialogOk");
    // Two separate waits: the file disappears first, and the selection is emptied once the job is
    // known to be finished.
    ASSERT_TRUE(runUntil([&] { return !fs::exists(local_ / "gone.txt"); }));
    ASSERT_TRUE(runUntil([&] { return selectedNames(v).isEmpty(); }));
    EXPECT_TRUE(fs::exists(local_ / "kept.txt"));
}

// ---- location box and search ----

TEST_F(FileViewTest, SearchFiltersUntilClearedAndEnterOpensTheTextAsAPath) {
    for (const char *name : {"abc.txt", "xabc", "ABC.txt", "other"}) writeBytes(local_ / name, name);
    fs::create_directories(local_ / "abc");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    FilePaneToolbar *tools = v.toolbar();
    FileLocationBar *bar = tools->locationBar();
    QLineEdit *field = bar->field();

    QTest::mouseClick(tools->searchButton(), Qt::LeftButton);
    EXPECT_EQ(v.location(), LocationStatus::fileSearchBar);
    EXPECT_EQ(tools->searchButton()->toolTip(), "Clear");
    QTest::keyClicks(field, "abc");
    // Three of the five entries match. The folder is found like a file, and "ABC.txt" is left out
    // because case counts.
    EXPECT_EQ(shownNames(v), (QStringList{"abc", "abc.txt", "xabc"}));

    // A tap on the box: breadcrumbs again, rows still filtered.
    QTest::mouseClick(bar->findChild<QLabel *>("locationFieldIcon"), Qt::LeftButton);
    EXPECT_EQ(v.location(), LocationStatus::bread);
    EXPECT_TRUE(bar->breadcrumbs()->isVisible());
    EXPECT_EQ(shownNames(v).size(), 3);
    EXPECT_EQ(tools->searchButton()->toolTip(), "Search");

    // "Search" shows abc again; Enter opens it as a path of the pane.
    QTest::mouseClick(tools->searchButton(), Qt::LeftButton);
    EXPECT_EQ(field->text(), "abc");
    // Emptied so that the reads found below come from the Enter key alone.
    velmora_sim_clear_operation_log();
    QTest::keyClick(field, Qt::Key_Return);
    runFor(50);
    const auto reads = loggedCalls("session_read_local_dir_sync");
    ASSERT_FALSE(reads.empty());
    // The text is passed on as typed and not joined to the folder on display.
    EXPECT_EQ(reads.back()["path"], "abc");

    // "Clear" empties the search and shows every entry.
    QTest::mouseClick(tools->searchButton(), Qt::LeftButton);
    EXPECT_EQ(v.location(), LocationStatus::bread);
    EXPECT_EQ(v.searchText(), "");
    // Four files and the folder "abc", so the filter is gone completely.
    EXPECT_EQ(shownNames(v).size(), 5);
}

// A tap on the breadcrumbs' box edits the path; losing the focus returns
// to breadcrumbs; Enter opens the typed path.
TEST_F(FileViewTest, PathModeEditsAndOpensThePath) {
    fs::create_directories(local_ / "deep" / "er");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    FileLocationBar *bar = v.toolbar()->locationBar();
    // Called directly in place of a tap. The field opens with the current path, the cursor behind
    // it and the keyboard focus, ready for typing.
    bar->toggleMode();
    EXPECT_EQ(v.location(), LocationStatus::pathLocation);
    EXPECT_EQ(bar->field()->text(), q(local_));
    EXPECT_EQ(bar->field()->cursorPosition(), bar->field()->text().size());
    EXPECT_TRUE(runUntil([&] { return bar->field()->hasFocus(); }));
    // The search button of this mode has neither text nor action.
    QToolButton *search = v.toolbar()->searchButton();
    EXPECT_EQ(search->toolTip(), "");
    QTest::mouseClick(search, Qt::LeftButton);
    EXPECT_EQ(v.location(), LocationStatus::pathLocation);
    bar->field()->setText(q(local_ / "deep" / "er"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    ASSERT_TRUE(opened(v.controller(), q(local_ / "deep" / "er")));
    EXPECT_EQ(bar->field()->text(), q(local_ / "deep" / "er"));
    // Moving the focus to the rows is what ends the path mode; the change comes through events, so
    // it is waited for.
    v.list()->setFocus();
    EXPECT_TRUE(runUntil([&] { return v.location() == LocationStatus::bread; }));
}

// Names with markup stay plain text in the breadcrumbs and the tooltips.
TEST_F(FileViewTest, MarkupInNamesIsShownAsText) {
    // The name holds an open tag and a literal "&amp;", so a place that reads it as markup would
    // show "bold&" instead.
    fs::create_directories(local_ / "<b>bold&amp;");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    QTest::mouseMove(v.list()->viewport(), v.list()->cellRects(rowRect(v, 0))[0].center());
    clock_->advance(500);
    ASSERT_TRUE(QToolTip::isVisible());
    // A tooltip may need escaping to show the name as text. Decoding it as HTML and getting the
    // exact name back shows that the escaping is right, whichever form it takes.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(), "<b>bold&amp;");
    QToolTip::hideText();
    ASSERT_TRUE(awaitValue(v.controller().openDirectory(q(local_ / "<b>bold&amp;"))));
    spin();
    auto items = v.toolbar()->locationBar()->crumbItems();
    ASSERT_FALSE(items.isEmpty());
    auto *last = qobject_cast<QPushButton *>(items.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text(), "<b>bold&amp;");
}

// The More menu: the hidden-items switch reloads the folder; Select All
// and Unselect All.
TEST_F(FileViewTest, MoreMenuShowsHiddenItemsAndSelectsAll) {
    writeBytes(local_ / ".secret", "s");
    writeBytes(local_ / "plain.txt", "p");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    // Names that start with a dot are hidden at first.
    ASSERT_EQ(shownNames(v), QStringList{"plain.txt"});
    // Opens the menu anew for each choice and returns once it has closed, so the next round can't
    // pick up the old menu.
    auto choose = [&](const QString &label) {
        QTest::mouseClick(v.toolbar()->button("More"), Qt::LeftButton);
        ASSERT_TRUE(runUntil([] { return openMenu() != nullptr; }));
        EXPECT_EQ(menuLabels(openMenu()), (QStringList{"Show Hidden Files", "Select All", "Unselect All"}));
        ASSERT_TRUE(clickMenuEntry(label));
        EXPECT_TRUE(runUntil([] { return openMenu() == nullptr; }));
    };
    choose("Show Hidden Files");
    // Switching the option reads the folder again, so the second row is waited for.
    ASSERT_TRUE(runUntil([&] { return shownNames(v).size() == 2; }));
    EXPECT_TRUE(v.controller().options().showHidden);
    choose("Select All");
    EXPECT_EQ(selectedNames(v), (QStringList{".secret", "plain.txt"}));
    choose("Unselect All");
    EXPECT_TRUE(selectedNames(v).isEmpty());
}

// Keys other than characters neither move nor select; wheel turns over the
// breadcrumbs move them sideways by a quarter.
TEST_F(FileViewTest, OnlyCharactersActOnTheRowsAndTheWheelMovesTheBreadcrumbs) {
    fs::path deep = local_;
    for (const char *part : {"first-long-folder", "second-long-folder", "third-long-folder", "fourth-long-folder"})
        deep /= part;
    fs::create_directories(deep);
    // Two files give the keys below something to select, so an empty selection really means that
    // the keys were ignored.
    writeBytes(deep / "a.txt", "a");
    writeBytes(deep / "b.txt", "b");
    FFI &b = open(addPeer("Linux"));
    FileManagerView &v = pane(b, true);
    v.setGeometry(0, 0, 420, 600);
    ASSERT_TRUE(awaitValue(v.controller().openDirectory(q(deep))));
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_Space}) QTest::keyClick(v.list(), key);
    // Ctrl+A doesn't select everything, nor does it count as typing "a", which would jump to
    // a.txt.
    QTest::keyClick(v.list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(selectedNames(v).isEmpty());

    QScrollArea *crumbs = v.toolbar()->locationBar()->breadcrumbs();
    QScrollBar *bar = crumbs->horizontalScrollBar();
    spin();
    // The wheel step is 30, so more than 40 leaves room for it in full; with less, the start of
    // the range could cut it short.
    ASSERT_GT(bar->maximum(), 40);
    bar->setValue(bar->maximum());
    const int before = bar->value();
    // One notch upwards, 120 units of vertical angle and no horizontal part. A quarter of it is
    // 30, taken off the bar's value, so the crumbs move towards the start.
    QWheelEvent wheel(QPointF(5, 5), crumbs->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(crumbs->viewport(), &wheel);
    EXPECT_EQ(bar->value(), before - 30);
}

// ---- folder dialog ----

TEST_F(FileViewTest, FolderNamesInBothPathStyles) {
    // "a:b" is refused for Windows and accepted for Linux, as the pane follows the peer's path
    // style. ".." passes this side's check and is refused by the peer, so its text differs. An
    // empty name gives no text at all.
    const struct {
        const char *platform;
        const char *name;
        bool accepted;
        // What the field shows when refused: this side's check, or the core's reason.
        const char *error = "Invalid folder name";
    } cases[] = {{"Linux", "a/b", false},
                 {"Windows", "a/b", false},
                 {"Windows", "a:b", false},
                 {"Linux", "a:b", true},
                 {"Windows", "new", true},
                 {"Linux", "", false, ""},
                 {"Linux", "..", false, "Access denied: the path leaves the shared folder"},
                 {"Windows", "..", false, "Access denied: the path leaves the shared folder"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.name);
        const std::string peer = addPeer(c.platform);
        const bool windows = std::string(c.platform) == "Windows";
        // The folder has to exist before the pane can open it; the new folder is looked for in it
        // afterwards.
        fs::create_directories(home(peer, windows));
        FFI &b = open(peer);
        FileManagerView &v = pane(b, false);
        const QString folder = windows ? "C:\\Users\\sim" : "/home/sim";
        ASSERT_TRUE(awaitValue(v.controller().openDirectory(folder)));
        QTest::mouseClick(v.toolbar()->button("Create Folder"), Qt::LeftButton);
        QPointer<CustomAlertDialog> d = waitDialog();
        ASSERT_TRUE(d);
        auto *field = d->findChild<DialogTextField *>("folderNameField");
        ASSERT_TRUE(field);
        QTest::keyClicks(field->input(), c.name);
        click(d, "folderOk");
        spin();
        if (c.accepted) {
            EXPECT_TRUE(runUntil([&] { return gone(d); }));
            EXPECT_TRUE(runUntil([&] { return fs::is_directory(home(peer, windows) / c.name); }));
        } else {
            // Only the empty name has an empty text. There is nothing to wait for in that case:
            // the dialog simply stays open. The other errors are waited for, since the core's
            // answer takes a round trip.
            if (*c.error) {
                ASSERT_TRUE(runUntil([&] { return !field->errorText().isEmpty(); }));
                // The dialog grows to show the error; nothing scrolls.
                auto *scroll = d->findChild<QScrollArea *>("dialogScroll");
                ASSERT_TRUE(scroll);
                EXPECT_TRUE(runUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }))
                    << scroll->verticalScrollBar()->maximum();
            }
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(field->errorText(), c.error);
            // An edit removes the error.
            QTest::keyClick(field->input(), 'x');
            EXPECT_EQ(field->errorText(), "");
            click(d, "folderCancel");
            EXPECT_TRUE(gone(d));
        }
        // Each round has its own peer and pane, so the pane is removed before the next one takes
        // its place in the window.
        delete views_.back().data();
        views_.pop_back();
    }
}
