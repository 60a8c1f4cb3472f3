// The address-book tag chip: its look in both themes by pixels, the
// "Untagged" chip, a selection changed from elsewhere, and its gestures.
#include "accounts/account_fixture.h"
#include "common/theme.h"
#include "common/widgets/window_look.h"
#include "desktop/peers/address_book_tag.h"
#include "desktop/widgets/flow_layout.h"
#include "models/window_stores.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmora::testing {
namespace {

using Tag = AddressBookTag;

// Whether two colours are the same up to antialiasing noise.
bool near(QColor a, QColor b, int tolerance = 6) {
    // Each channel is judged alone and the tolerance is inclusive: with 6, red 249 is near 255 and
    // 248 is not. One channel that is off is enough to make the colours differ.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// QRect's bottom and right are the last row and column inside it, hence the <= in the loops: a
// height of 5 from 0 gives bottom 4. The area must lie within the image.
int countNear(const QImage &shot, QColor colour, QRect area, int tolerance = 6) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(shot.pixelColor(x, y), colour, tolerance)) ++n;
    return n;
}

// Pixels of the area nearer to the ink than to the fill.
int countInk(const QImage &shot, QColor ink, QColor fill, QRect area) {
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // A pixel counts when its distance to the ink is under half its distance to the fill. With
    // black ink on white, grey 60 counts, as 180 is less than 585 / 2, and grey 100 does not, as
    // 300 is more than 465 / 2. Soft glyph edges are thus mostly left out, and equal ink and fill
    // count nothing.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(shot.pixelColor(x, y), ink) < distance(shot.pixelColor(x, y), fill) / 2) ++n;
    return n;
}

// Chips are children of host, listen to the shared selection and take their colours from app. A
// test therefore sets the look and, where needed, the selection first and makes its chip
// afterwards.
class AddressBookTagTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        host = std::make_unique<QWidget>();
        new QVBoxLayout(host.get());
    }
    void TearDown() override {
        // The chips use app and the selection, so they are destroyed with their host before the
        // base fixture is torn down.
        host.reset();
        AccountFixture::TearDown();
    }
    void look(ThemeMode mode) {
        // The change of mode has to finish first, since applyTheme reads the theme as it stands
        // and would otherwise style the host with the old look.
        awaitDone(app->theme().changeDarkMode(mode));
        applyTheme(app->theme(), host.get());
    }
    Tag *chip(const QString &name, std::function<void()> onTap = {}) {
        // The host is the parent and owns the chip. A test that needs a fresh one for each case
        // deletes it itself, which also takes it out of the layout.
        auto *tag = new Tag(*app, name, selection, std::move(onTap), host.get());
        host->layout()->addWidget(tag);
        return tag;
    }
    QColor tagColour(const QString &name) {
        return QColor::fromRgba(app->windowStores().abModel.getCurrentAbTagColor(name));
    }
    QColor background() { return app->theme().currentLook().details.background; }

    // Declared before host, so that it is destroyed after it should TearDown not have run.
    Rx<QStringList> selection;
    std::unique_ptr<QWidget> host;
};

TEST_F(AddressBookTagTest, FillDotAndTextFollowTheSelectionInBothLooks) {
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (mode == ThemeMode::dark ? "dark" : "light") << " selected " << selected);
            look(mode);
            // Set before the chip is made, so this test covers the state a chip starts with. A
            // change under a living chip is covered further down.
            selection.set(selected ? QStringList{"Home"} : QStringList{});
            Tag *tag = chip("Home");
            // A widget that was never shown has not been given its style yet. Polishing first
            // makes the size hint, and then the picture, use the final font and palette.
            tag->ensurePolished();
            tag->resize(tag->sizeHint());
            const QImage shot = tag->grab().toImage();
            const int mid = shot.height() / 2;
            const QColor fill = selected ? tagColour("Home") : background();
            // Inside the rounded rectangle, left of the dot; outside it, the margin.
            EXPECT_TRUE(near(shot.pixelColor(Tag::kMargin + 2, mid), fill));
            EXPECT_FALSE(near(shot.pixelColor(1, mid), fill));
            // The dot begins after the margin and the inset, and half its size leads to its
            // centre. This adds up the same constants as the text area below, which starts past
            // the whole dot and its gap.
            const int dotCentre = Tag::kMargin + Tag::kInsetX + Tag::kDot / 2;
            EXPECT_TRUE(near(shot.pixelColor(dotCentre, mid), selected ? QColor(Qt::white) : tagColour("Home")));
            // The label: white on the tag's colour, else the text colour, which stands out from the fill.
            const QRect text(Tag::kMargin + Tag::kInsetX + Tag::kDot + Tag::kDotGap, Tag::kMargin + Tag::kInsetY,
                             shot.width() - 2 * (Tag::kMargin + Tag::kInsetX) - Tag::kDot - Tag::kDotGap,
                             shot.height() - 2 * (Tag::kMargin + Tag::kInsetY));
            const QColor ink = selected ? QColor(Qt::white) : tag->palette().color(QPalette::WindowText);
            // More than ten pixels are asked for, not an exact number, because the glyph shapes
            // depend on the font at hand.
            EXPECT_GT(countInk(shot, ink, fill, text), 10);
            if (!selected) {
                // Lightness runs from 0 to 255. The selected chip is left out, as its fill is the
                // tag's own colour and its contrast with white varies with that colour.
                EXPECT_GT(std::abs(ink.lightness() - fill.lightness()), 100) << "the label reads on its fill";
            }
            delete tag;
        }
    }
}

TEST_F(AddressBookTagTest, UntaggedHasNoDotAndOnlyItsNameIsTranslated) {
    look(ThemeMode::light);
    const struct {
        const char *lang, *name, *shown;
        bool dot;
    } cases[] = {
        {"en", "Untagged", "Untagged", false},
        {"zh-tw", "Untagged", "未加標籤", false},
        // A tag that happens to be a translation key keeps its raw name.
        {"zh-tw", "Edit note", "Edit note", true},
        {"zh-tw", "<b>Home</b>", "<b>Home</b>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The language is set before the chip is made, so the label is built in it.
        setLocal("lang", c.lang);
        Tag *tag = chip(QString::fromUtf8(c.name));
        tag->ensurePolished();
        EXPECT_EQ(tag->label(), QString::fromUtf8(c.shown));
        // Without a dot its gap goes too, so "Untagged" starts right at the inset and the chip is
        // narrower by both.
        const int dotRoom = c.dot ? Tag::kDot + Tag::kDotGap : 0;
        // Margin and inset count on both sides, then the dot's room, then the text as shown. For
        // "<b>Home</b>" the width includes the angle brackets, which would not hold if the label
        // were taken as rich text.
        EXPECT_EQ(tag->sizeHint().width(),
                  2 * (Tag::kMargin + Tag::kInsetX) + dotRoom + tag->fontMetrics().horizontalAdvance(tag->label()));
        // Unselected, the dot is the only thing drawn in the tag's colour.
        tag->resize(tag->sizeHint());
        const QImage shot = tag->grab().toImage();
        // The count is compared as a yes or no: over 20 pixels means a dot was drawn, and a few
        // stray pixels of a similar colour do not pass for one.
        EXPECT_EQ(countNear(shot, tagColour(tag->name()), shot.rect()) > 20, c.dot);
        delete tag;
    }
}

TEST_F(AddressBookTagTest, ALongNameIsCutToTheRowInsteadOfWideningIt) {
    look(ThemeMode::light);
    QWidget row;
    applyTheme(app->theme(), &row);
    auto *flow = new FlowLayout(&row, 0);
    auto *shortTag = new Tag(*app, "Home", selection, {}, &row);
    auto *longTag = new Tag(*app, QString(300, 'w'), selection, {}, &row);
    flow->addWidget(shortTag);
    flow->addWidget(longTag);
    // The height is asked of the layout for a width of 200, so the row is tall enough for the
    // second line onto which the long chip wraps.
    row.resize(200, flow->heightForWidth(200));
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    // The short chip keeps its natural size at the origin, so the long name beside it neither
    // squeezes nor moves it.
    EXPECT_EQ(shortTag->geometry(), QRect(QPoint(0, 0), shortTag->sizeHint()));
    // The long one wraps onto a row of its own, as wide as the row.
    EXPECT_EQ(longTag->geometry(), QRect(0, shortTag->sizeHint().height(), 200, longTag->sizeHint().height()));
    const QImage shot = longTag->grab().toImage();
    const int mid = shot.height() / 2;
    // The fill ends inside the chip's margin: the text was cut, not run over the edge.
    EXPECT_TRUE(near(shot.pixelColor(shot.width() - Tag::kMargin - 2, mid), background()));
    // Two pixels from the right edge is already margin. Together with the check before it, this
    // places the right end of the fill between the two points.
    EXPECT_FALSE(near(shot.pixelColor(shot.width() - 2, mid), background()));
}

TEST_F(AddressBookTagTest, AListChangedElsewhereRepaintsAtOnce) {
    look(ThemeMode::light);
    Tag *home = chip("Home");
    Tag *work = chip("Work");
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    int paints = 0;
    struct Counter : QObject {
        int *n;
        explicit Counter(int *n) : n(n) {}
        // Returning false lets the event go on to the chip, so counting the paints does not
        // prevent them.
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) ++*n;
            return false;
        }
    } counter(&paints);
    home->installEventFilter(&counter);
    settleFor(50); // the first paints of the new window are not what is looked for
    // Paints counted while the window opened are thrown away, so the wait below can be ended only
    // by one that comes after this point.
    paints = 0;
    ASSERT_FALSE(home->isSelected());
    selection.set({"Home"});
    EXPECT_TRUE(home->isSelected());
    EXPECT_FALSE(work->isSelected());
    // isSelected answers right after the set, but the paint arrives through the event loop and has
    // to be waited for.
    ASSERT_TRUE(runUntil([&] { return paints > 0; }));
    const QImage shot = home->grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(Tag::kMargin + 2, shot.height() / 2), tagColour("Home")));
    selection.set({"Work"});
    EXPECT_FALSE(home->isSelected());
    EXPECT_TRUE(work->isSelected());
    // The list may go before the chip.
    {
        // The list ends with this block while its chip lives on in the host until TearDown. The
        // chip must not reach for the list after that, not even when it is destroyed itself.
        Rx<QStringList> shortLived(QStringList{"Home"});
        auto *tag = new Tag(*app, "Home", shortLived, {}, host.get());
        EXPECT_TRUE(tag->isSelected());
    }
    // The counter is a local and goes when the test returns, while the chip it watches stays until
    // TearDown.
    home->removeEventFilter(&counter);
}

TEST_F(AddressBookTagTest, OnlyAPrimaryClickRunsTheTap) {
    int taps = 0;
    Tag *tag = chip("Home", [&] { ++taps; });
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    const QPoint inside = tag->rect().center();
    // Twenty pixels past the chip in both directions, so the release is clearly off it.
    const QPoint outside(tag->width() + 20, tag->height() + 20);
    const struct {
        const char *what;
        Qt::MouseButton button;
        QPoint release;
        int taps;
    } cases[] = {
        {"primary click", Qt::LeftButton, inside, 1},
        {"secondary click", Qt::RightButton, inside, 0},
        {"middle click", Qt::MiddleButton, inside, 0},
        {"press inside, release outside", Qt::LeftButton, outside, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        taps = 0;
        // The press is inside the chip in each case, so the outcome depends on the button and on
        // where it is let go.
        QTest::mousePress(tag, c.button, {}, inside);
        QTest::mouseRelease(tag, c.button, {}, c.release);
        EXPECT_EQ(taps, c.taps);
    }
}

} // namespace
} // namespace velmora::testing
