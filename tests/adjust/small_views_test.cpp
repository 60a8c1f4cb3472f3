// The shared small views on real widgets: avatars from a loopback server and
// from data texts, the logo's candidates, the warning and powered-by tables
// through the stand-in core, badges, the mobile-actions bar and the slot
// that fills from a future.
#include "common/build_facts.h"
#include "common/widgets/small_views.h"
#include "common/widgets/spinner.h"
#include "generated_bridge/velmora_impl.h"
#include "main.h"
#include "models/user_model.h"
#include "models/window_stores.h"
#include "servers/loopback_http_server.h"
#include "servers/silent_ports.h"
#include "shell/composed_app_instance.h"
#include "support/core_window_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// A PNG of w × h: the left half red, the right half blue.
QByteArray twoColourPng(int w, int h) {
    // The left w / 2 columns are painted over the blue ground. For 80 × 40, columns 0 to 39 are
    // red and 40 to 79 blue, so a test can tell from one pixel's colour which part of the source
    // it sees.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The painter is a temporary that ends with this statement. Painting is therefore finished
    // before the image is saved below.
    QPainter(&image).fillRect(0, 0, w / 2, h, Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, so nothing has to be flushed before the return.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Both picture and fallback count as settled, so the tests wait on this first and then assert
// which of the two was reached.
bool settled(AvatarView *view) { return view->state() != AvatarView::State::fetching; }

// ---------------------------------------------------------------- avatars

class AvatarTest : public ::testing::Test {
protected:
    // The picture is made first, then the routes, and the server starts last. The base address
    // exists only once start() has returned.
    void SetUp() override {
        png = twoColourPng(80, 40);
        server.routes().Get("/a.png", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(png.toStdString(), "image/png");
        });
        // Ten bytes above the view's own limit, taken from its constant so that the case follows
        // when the limit changes.
        server.routes().Get("/big.png", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(AvatarView::kMaxBytes + 10, 'x'), "image/png");
        });
        server.routes().Get("/text", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("not a picture", "text/plain");
        });
        // baseUrl() is read when the request comes, not when the route is set up, because at this
        // point the server has not started yet.
        server.routes().Get("/to-a", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(server.baseUrl() + "/a.png");
        });
        server.routes().Get("/to-plain-http", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("http://avatars.example/a.png");
        });
        // Serves the same picture as /a.png, so the picture test can run it in its loop, and notes
        // on the way whether either credential header was sent.
        server.routes().Get("/token", [this](const httplib::Request &req, httplib::Response &res) {
            sawAuthorization = req.has_header("Authorization") || req.has_header("Cookie");
            res.set_content(png.toStdString(), "image/png");
        });
        base = QString::fromStdString(server.start());
    }

    // The host is the parent of each view and deletes it, so callers keep plain pointers. The
    // clock stays empty unless a test wants to move time by hand.
    AvatarView *build(const QString &text, QWidget *fallback = nullptr, std::shared_ptr<UiClock> clock = {}) {
        AvatarOptions o;
        o.fallback = fallback;
        o.clock = std::move(clock);
        auto *view = buildAvatarView(text, 40, o, &host);
        return view;
    }

    // Members are destroyed in reverse order: host goes first and takes the views with it while
    // the server still exists, and the picture that the handlers read goes last.
    QByteArray png;
    LoopbackHttpServer server;
    QString base;
    bool sawAuthorization = false;
    QWidget host;
};

TEST_F(AvatarTest, APictureFromTheLoopbackServerCoversTheBoxWithRoundCorners) {
    // The same result is expected for a direct answer, for one behind a redirect to the same
    // server, and for the route that watches the headers.
    for (const QString &path : {QStringLiteral("/a.png"), QStringLiteral("/to-a"), QStringLiteral("/token")}) {
        SCOPED_TRACE(path.toStdString());
        // The blanks in front and the line break behind are deliberate: an address must load even
        // when its text carries white space around it.
        AvatarView *view = build(QStringLiteral("  ") + base + path + QStringLiteral("\n"));
        ASSERT_TRUE(runUntil([&] { return settled(view); }));
        ASSERT_EQ(view->state(), AvatarView::State::picture);
        // 80 × 40 covers 40 × 40: the middle 40 columns, red then blue.
        const QImage &p = view->picture();
        ASSERT_EQ(p.size(), QSize(40, 40));
        // The height already fits, so nothing is scaled and 20 columns are cut from each side.
        // Column 5 of the result is source column 25, which is red, and column 34 is source column
        // 54, which is blue.
        EXPECT_EQ(QColor(p.pixel(5, 20)), QColor(Qt::red));
        EXPECT_EQ(QColor(p.pixel(34, 20)), QColor(Qt::blue));
        EXPECT_EQ(view->size(), QSize(40, 40));
        // Painted as a circle: the corners stay clear.
        QImage painted(40, 40, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Without this fill the check of the clear corner
        // would read whatever was in memory.
        painted.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // corners and hide whether the view cuts them.
        view->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        // The circle has its centre at 20, 20 and a radius of 20. The pixel at 0, 0 lies outside
        // it, and the one at 10, 20 is well inside, in the red half.
        EXPECT_EQ(qAlpha(painted.pixel(0, 0)), 0);
        EXPECT_EQ(QColor(painted.pixel(10, 20)), QColor(Qt::red));
    }
    // Checked after the loop because the flag is written by the /token route, which is fetched
    // last.
    EXPECT_FALSE(sawAuthorization) << "the address is fetched without the account's credentials";
}

TEST_F(AvatarTest, ADataTextIsDecodedAfterItsFirstComma) {
    // The state is asserted with no wait in between: a data text needs no fetch, so the view must
    // hold its picture as soon as it is built.
    AvatarView *view = build(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    ASSERT_EQ(view->state(), AvatarView::State::picture);
    EXPECT_EQ(QColor(view->picture().pixel(5, 20)), QColor(Qt::red));
}

TEST_F(AvatarTest, EveryBadAvatarShowsTheFallback) {
    // The cases fail at different stages: while the text is read, when the address is judged, on a
    // redirect, on size, on decoding and on connecting. In the "no comma" case the Base64 is
    // valid, but there is no comma to find its start by.
    const struct {
        const char *what;
        QString text;
    } cases[] = {
        {"empty", QStringLiteral("   ")},
        {"broken Base64", QStringLiteral("data:image/png;base64,@@not base64@@")},
        {"no comma", QStringLiteral("data:image/png;base64") + QString::fromLatin1(png.toBase64())},
        {"a Base64 that is no picture", QStringLiteral("data:image/png;base64,aGVsbG8=")},
        {"a file path", QStringLiteral("/usr/share/pixmaps/avatar.png")},
        {"plain http to another host", QStringLiteral("http://avatars.example/a.png")},
        {"a redirect to plain http", base + QStringLiteral("/to-plain-http")},
        {"larger than 1 MiB", base + QStringLiteral("/big.png")},
        {"not a picture", base + QStringLiteral("/text")},
        {"nothing listens", QStringLiteral("http://127.0.0.1:%1/a.png").arg(closedLoopbackPort())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new label for each case, since the view of the case before still lives in the host and
        // keeps its own.
        auto *fallback = new QLabel(QStringLiteral("A"));
        AvatarView *view = build(c.text, fallback);
        // Texts refused without a fetch pass this at once. The ones that reach the network need
        // the event loop to run until the failure comes back.
        ASSERT_TRUE(runUntil([&] { return settled(view); }));
        EXPECT_EQ(view->state(), AvatarView::State::fallback);
        EXPECT_TRUE(view->picture().isNull());
        EXPECT_EQ(view->fallback(), fallback);
        // The host is never shown, so isVisible() would be false here. isVisibleTo() asks whether
        // the label would appear once the view does.
        EXPECT_TRUE(fallback->isVisibleTo(view));
        // Without a fallback the view is an empty box of size 0.
        AvatarView *bare = build(c.text);
        // The second view goes through the whole attempt again, so it needs a wait of its own
        // before its size is final.
        ASSERT_TRUE(runUntil([&] { return settled(bare); }));
        EXPECT_EQ(bare->size(), QSize(0, 0));
    }
}

TEST_F(AvatarTest, ASilentServerGivesTheFallbackAfterTenSeconds) {
    SilentPort silent;
    // Shared between the test and the view's options: the test advances the very clock by which
    // the view measures its limit, so ten seconds pass without waiting for them.
    auto clock = std::make_shared<FakeClock>();
    auto *fallback = new QLabel(QStringLiteral("A"));
    AvatarView *view = build(QStringLiteral("http://127.0.0.1:%1/a.png").arg(silent.port()), fallback, clock);
    EXPECT_EQ(view->state(), AvatarView::State::fetching);
    EXPECT_TRUE(fallback->isVisibleTo(view)) << "the fallback stands in meanwhile, no spinner";
    // One millisecond short of the limit. The 50 real milliseconds after it let the event loop
    // run, so a view that gave up early, or for another reason, would show it here.
    clock->advance(AvatarView::kFetchLimitMs - 1);
    runFor(50);
    EXPECT_EQ(view->state(), AvatarView::State::fetching);
    // The last millisecond reaches the limit. There is no wait before the next check, so the state
    // must change inside advance() itself.
    clock->advance(1);
    EXPECT_EQ(view->state(), AvatarView::State::fallback);
}

TEST(AvatarRules, OnlyHttpsOrLoopbackHttpIsFetched) {
    const std::pair<const char *, bool> cases[] = {
        {"https://avatars.example/a.png", true},
        {"http://127.0.0.1:9/a.png", true},
        {"http://localhost/a.png", true},
        {"http://[::1]/a.png", true},
        {"http://avatars.example/a.png", false},
        {"ftp://avatars.example/a.png", false},
        {"file:///tmp/a.png", false},
        {"https:///a.png", false},
    };
    for (const auto &[url, ok] : cases) EXPECT_EQ(AvatarView::fetchable(QUrl(QString::fromLatin1(url))), ok) << url;
}

// ---------------------------------------------------------------- pictures

TEST(LogoTest, AFailingCandidateIsSkippedAndTheChoiceKeptPerBrightness) {
    // The temporary folder takes the place of the asset folder. The root ends in a slash because
    // file names are appended to it directly.
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    QFile broken(root + QStringLiteral("logo_dark.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file exists and can be opened, so it is the decoding that fails and makes the logo go on
    // to its next candidate.
    broken.write("this is no picture");
    // Closing writes the buffered bytes to disk. The logo opens the file by its name and would
    // otherwise find it empty.
    broken.close();
    QFile good(root + QStringLiteral("logo.png"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write(twoColourPng(600, 60));
    good.close();

    QWidget host;
    QPalette dark;
    // A dark window with white text, so that the logo takes the host for dark and tries
    // logo_dark.png before the general logo.png.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    host.setPalette(dark);
    auto *logo = new Logo(&host, root);
    host.show();
    ASSERT_TRUE(runUntil([&] { return !logo->shownAsset().isEmpty(); }));
    EXPECT_EQ(logo->shownAsset(), QStringLiteral("logo.png"));
    // 600 × 60 fitted into 300 × 60.
    logo->resize(logo->sizeHint());
    // The smaller of 300 / 600 and 60 / 60 decides the scale. That is 0.5, so the height becomes
    // 30 and not the 60 that would be allowed.
    EXPECT_EQ(logo->shownSize(), QSize(300, 30));
    // A narrower pane fits it into what is left between the margins.
    logo->resize(200, logo->heightForWidth(200));
    // The margins take 24 of the 200, which leaves a width of 176. The height in proportion is 176
    // × 60 / 600 = 17.6, cut to 17.
    EXPECT_EQ(logo->shownSize(), QSize(176, 17));

    // The choice stays for the view's life, even when the picture changes.
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("logo_dark.png")));
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("logo.png"), root + QStringLiteral("logo_dark.png")));
    // Going to the other palette and back gives the logo two occasions to choose again.
    QPalette light;
    host.setPalette(light);
    runFor(20);
    EXPECT_EQ(logo->shownAsset(), QStringLiteral("logo.png")) << "no logo_light.png there";
    host.setPalette(dark);
    runFor(20);
    // logo_dark.png can be loaded by now and would win a new choice. That logo.png is still shown
    // proves that the first choice for dark was kept.
    EXPECT_EQ(logo->shownAsset(), QStringLiteral("logo.png"));
    // Nothing loads: nothing is shown.
    auto *none = new Logo(&host, dir.path() + QStringLiteral("/missing/"));
    // A fixed wait, because there is no event to wait for: the test needs to see that still
    // nothing has appeared after the loop has run.
    runFor(20);
    EXPECT_TRUE(none->shownAsset().isEmpty());
    EXPECT_TRUE(none->picture().isNull());
}

TEST(LogoTest, OurOwnPicturesAreInTheResources) {
    QWidget host;
    auto *logo = new Logo(&host);
    host.show();
    ASSERT_TRUE(runUntil([&] { return !logo->shownAsset().isEmpty(); }));
    logo->resize(logo->sizeHint());
    // Upper bounds instead of exact numbers, so the artwork may change its proportions. The check
    // for a height above 0 is needed because an empty picture would meet both bounds.
    EXPECT_LE(logo->shownSize().width(), Logo::kMaxWidth);
    EXPECT_LE(logo->shownSize().height(), Logo::kMaxHeight);
    EXPECT_GT(logo->shownSize().height(), 0);
    // loadIcon() leaves the name of the file it took in the label's "asset" property, which is how
    // the test learns which candidate won.
    QLabel *icon = loadIcon(28, &host);
    EXPECT_EQ(icon->property("asset").toString(), QStringLiteral("icon.png"));
    // Without the PNG the SVG serves.
    QTemporaryDir dir;
    // The folder holds the SVG and nothing else, so the attempt at icon.png must fail before the
    // SVG gets its turn.
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/assets/icon.svg"), dir.path() + QStringLiteral("/icon.svg")));
    QLabel *svg = loadIcon(28, &host, dir.path() + QLatin1Char('/'));
    EXPECT_EQ(svg->property("asset").toString(), QStringLiteral("icon.svg"));
    // The name alone would not show that the SVG could be drawn, so the pixmap is checked as well.
    EXPECT_FALSE(svg->pixmap().isNull());
}

// ---------------------------------------------------------------- counters and bars

TEST(BadgeTest, HiddenBelowOneElseTheCountInARedCircle) {
    QWidget host;
    Rx<int> count{0};
    UnreadBadge *badge = unreadMessageCountBuilder(&count, 16, 10, &host);
    host.show();
    EXPECT_FALSE(badge->isVisibleTo(&host));
    // The badge holds a pointer to the count and reacts inside set(), which is why no wait
    // follows. The same goes for the way back to 0 further down.
    count.set(1);
    ASSERT_TRUE(badge->isVisibleTo(&host));
    EXPECT_EQ(badge->size(), QSize(16, 16));
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    QImage shot(16, 16, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    badge->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0) << "a circle, not a square";
    // Column 3 on the middle row is 5 units left of the centre of a circle with radius 8. It is
    // inside the red but beside the digit, whose white would spoil the comparison.
    EXPECT_EQ(QColor(shot.pixel(3, 8)), UnreadBadge::kColor);
    count.set(0);
    EXPECT_FALSE(badge->isVisibleTo(&host));
    // No count at all counts as 0.
    EXPECT_FALSE(unreadMessageCountBuilder(nullptr, 16, 10, &host)->isVisibleTo(&host));
    // The top-right form carries a 12-unit badge in 8-point type.
    Rx<int> chat{2};
    // The builder returns a wrapper around the badge, so the badge is looked up by its type.
    auto *topRight = unreadTopRightBuilder(&chat, {}, &host);
    auto *small = topRight->findChild<UnreadBadge *>();
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->size(), QSize(12, 12));
    EXPECT_EQ(small->fontSize(), 8);
    EXPECT_EQ(small->text(), QStringLiteral("2"));
}

TEST(MobileActionsTest, TwiceTheCanvasScaleButAtLeast085AndPlacedInside) {
    // The bar's scale is the larger of twice the canvas scale and 0.85. A canvas at 0.3 would give
    // 0.6 and is raised, 0.425 meets the limit exactly, and from there on the doubling counts.
    const std::pair<double, double> scales[] = {{0.3, 0.85}, {0.425, 0.85}, {0.5, 1.0}, {1.0, 2.0}};
    for (const auto &[canvas, bar] : scales) EXPECT_DOUBLE_EQ(mobileActionsScale(canvas), bar) << canvas;

    QWidget overlay;
    // The size has to be set before the bar is made, because its place is worked out from the
    // overlay's width and height.
    overlay.resize(1000, 700);
    DraggableKeyPosition position(QStringLiteral("draggablePositionMobile"), UiServices{});
    int back = 0, home = 0, apps = 0, hidden = 0;
    MobileActionsTarget target{0.3, &position, [&] { ++back; }, [&] { ++home; }, [&] { ++apps; }};
    // The canvas scale of 0.3 gives a bar at 0.85, so it is 170 wide and 38.25 high. Its left edge
    // is (1000 - 170) / 2 = 415 and its top is 700 - 106.25 = 593.75, rounded to 594.
    auto *bar = makeMobileActionsOverlayEntry([&] { ++hidden; }, target, &overlay);
    // Not placed yet: centred, 125 scaled units above the bottom.
    EXPECT_EQ(bar->geometry(),
              QRectF(QPointF((1000 - 200 * 0.85) / 2, 700 - 125 * 0.85), QSizeF(170, 45 * 0.85)).toRect());
    // One click on each button. The four counters must then all be exactly 1, which would also
    // reveal two buttons wired to the same action.
    for (const char *name : {"mobileBack", "mobileHome", "mobileRecent", "mobileHide"})
        bar->findChild<QToolButton *>(QString::fromLatin1(name))->click();
    EXPECT_EQ(std::vector<int>({back, home, apps, hidden}), std::vector<int>({1, 1, 1, 1}));
    delete bar;

    // A remembered place outside a smaller window is pulled inside it (a
    // canvas at scale 1 makes a bar at 2: 400 × 90, below the title bar).
    position.update(QPointF(990, 690));
    overlay.resize(400, 300);
    MobileActionsTarget unscaled;
    unscaled.position = &position;
    bar = makeMobileActionsOverlayEntry({}, unscaled, &overlay);
    // The bar is as wide as the overlay, so 0 is the one x that fits. The remembered y of 690 is
    // pulled up to 300 - 28 - 90 = 182.
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 300 - 28 - 90));
}

// ---------------------------------------------------------------- notices

TEST(BannerTest, TheErrorBannerShowsOnlyAnErrorWhileNotBusy) {
    // The banner is built while there is no error and then follows both values. The three rows
    // lead it from hidden to shown and, through busy alone, back to hidden with the same error
    // still set.
    QWidget host;
    Rx<QString> error;
    Rx<bool> busy{false};
    int closed = 0;
    QWidget *banner = buildErrorBanner(
        UiServices{}, [&] { ++closed; }, error, busy, &host);
    host.show();
    const struct {
        const char *error;
        bool busy, shown;
    } cases[] = {
        {"", false, false}, {"Failed to pull the books", false, true}, {"Failed to pull the books", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        error.set(QString::fromUtf8(c.error));
        busy.set(c.busy);
        EXPECT_EQ(banner->isVisibleTo(&host), c.shown);
    }
    // The last row left the banner hidden by busy. The error text is still set, so clearing busy
    // brings the banner back for the checks below.
    busy.set(false);
    auto *text = banner->findChild<QLabel *>(QStringLiteral("errorBannerText"));
    EXPECT_EQ(text->text(), QStringLiteral("Failed to pull the books"));
    EXPECT_EQ(text->toolTip(), text->text());
    banner->findChild<QToolButton *>(QStringLiteral("errorBannerClose"))->click();
    EXPECT_EQ(closed, 1);
}

// ---------------------------------------------------------------- slots

TEST(FutureSlotTest, FillsWithTheValueOrStaysEmptyAndLogs) {
    QWidget host;
    auto ok = []() -> QCoro::Task<QString> { co_return QStringLiteral("ready"); };
    // The builder function makes a label without a parent. The slot has to adopt it, or the search
    // among its children below would find nothing.
    FutureSlot *filled = futureBuilder<QString>(
        ok(), [](const QString &v) -> QWidget * { return new QLabel(v); }, &host);
    ASSERT_TRUE(runUntil([&] { return filled->done(); }));
    auto *label = filled->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("ready"));

    // Listening starts before the failing task is made, so the message is caught no matter how
    // early the slot logs it.
    LogCapture log;
    auto failing = []() -> QCoro::Task<QString> {
        throw std::runtime_error("the answer never came");
        // Never reached, but needed: a co_return is what makes this lambda a coroutine. Without it
        // the exception would leave the call itself and never get into the task that the slot
        // waits for.
        co_return QString();
    };
    FutureSlot *empty = futureBuilder<QString>(
        failing(), [](const QString &v) -> QWidget * { return new QLabel(v); }, &host);
    // done() must become true after a failure too. A slot that reported success alone would leave
    // this wait hanging until its limit.
    ASSERT_TRUE(runUntil([&] { return empty->done(); }));
    EXPECT_EQ(empty->findChild<QLabel *>(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("the answer never came")));
}

// ---------------------------------------------------------------- with the core

class CoreViews : public CoreWindowTest {
protected:
    // Builds a new set of services on each call, so a test may change its copy without touching
    // what later calls get.
    UiServices services() { return UiServices::fromCore(app->core(), QStringLiteral("en")); }
};

TEST_F(CoreViews, ThePresetPasswordWarningOnlyForPresetAndAnExplicitN) {
    struct Case {
        bool preset;
        const char *removeWarning; // nullptr: unset
        bool shown;
    };
    // Each of the two preset values meets "N", "Y" and unset, and a lower-case "n" is added. One
    // row out of the seven shows the warning.
    const Case cases[] = {
        {true, "N", true},   {true, "Y", false},      {true, nullptr, false}, {false, "N", false},
        {false, "Y", false}, {false, nullptr, false}, {true, "n", false}, // exactly "N"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.preset ? "preset/" : "not preset/") + (c.removeWarning ? c.removeWarning : "unset"));
        nlohmann::json config = {{"preset_password", c.preset}};
        // For an unset option the whole object is left out, so the core has no value to give,
        // which is different from an empty one.
        if (c.removeWarning) config["buildin_options"] = {{"remove-preset-password-warning", c.removeWarning}};
        // The configuration must be in place before the widget is built, since building it already
        // starts the questions to the core.
        velmora_sim_set_core_config(config.dump().c_str());
        QWidget host;
        // The builder's return type is a plain widget. The cast is unchecked and relies on the
        // builder making exactly this class.
        auto *warning =
            static_cast<PresetPasswordWarning *>(buildPresetPasswordWarning(services(), app->core(), &host));
        // The event loop has not run since the build, so no answer can have been handled yet and
        // the spinner must be there.
        EXPECT_EQ(warning->state(), PresetPasswordWarning::State::asking);
        EXPECT_NE(warning->findChild<Spinner *>(), nullptr);
        ASSERT_TRUE(runUntil([&] { return warning->state() != PresetPasswordWarning::State::asking; }));
        EXPECT_EQ(warning->state(),
                  c.shown ? PresetPasswordWarning::State::warning : PresetPasswordWarning::State::nothing);
        auto *title = warning->findChild<QLabel *>(QStringLiteral("presetPasswordTitle"));
        // Checks both directions: a title where the warning is due, and none at all, not just a
        // hidden one, where it is not.
        EXPECT_EQ(title != nullptr, c.shown);
        if (title) {
            EXPECT_EQ(title->text(), QStringLiteral("Security Alert"));
            EXPECT_EQ(warning->findChild<QLabel *>(QStringLiteral("presetPasswordText"))->text(),
                      services().tr(QStringLiteral("preset_password_warning")));
        }
    }
    // A scripted reply takes the place of the answer from the configuration. It is an error with
    // code "E", a message and no details, and the message must reach the user.
    velmora_sim_script_reply("is_preset_password", R"([1, "E", "the core is busy", null])");
    QWidget host;
    auto *warning = static_cast<PresetPasswordWarning *>(buildPresetPasswordWarning(services(), app->core(), &host));
    ASSERT_TRUE(runUntil([&] { return warning->state() == PresetPasswordWarning::State::error; }));
    auto *error = warning->findChild<QLabel *>(QStringLiteral("presetPasswordError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Error: "))) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QStringLiteral("the core is busy")));
}

TEST_F(CoreViews, ThePoweredByLineHidesOnlyForExactlyY) {
    // Here unset means shown, whereas the password warning above needs an explicit "N" to appear.
    // The "y" row proves that case matters.
    const std::pair<const char *, bool> cases[] = {{"Y", false}, {"N", true}, {nullptr, true}, {"y", true}};
    for (const auto &[hide, shown] : cases) {
        SCOPED_TRACE(hide ? hide : "unset");
        // An explicit object, because a default json value is null and would be dumped as the text
        // null instead of {} when the option is unset.
        nlohmann::json config = nlohmann::json::object();
        if (hide) config["buildin_options"] = {{"hide-powered-by-me", hide}};
        velmora_sim_set_core_config(config.dump().c_str());
        // Declared inside the loop, so an address opened in an earlier round cannot satisfy this
        // one.
        QUrl opened;
        UiServices s = services();
        // Replaces the opener in this copy of the services, so the click is recorded and no
        // browser starts.
        s.openUrl = [&](const QUrl &u) { opened = u; };
        QWidget host;
        QWidget *view = loadPowered(s, app->core(), &host);
        // Looked up right after the build with no wait, so the option has to be known by the time
        // loadPowered() returns.
        auto *line = view->findChild<QLabel *>(QStringLiteral("poweredByLine"));
        EXPECT_EQ(line != nullptr, shown);
        if (!line) {
            EXPECT_EQ(view->size(), QSize(0, 0));
            continue;
        }
        EXPECT_EQ(line->text(), s.tr(QStringLiteral("powered_by_me")));
        EXPECT_TRUE(line->font().underline());
        EXPECT_EQ(line->font().pixelSize(), 9);
        host.show();
        QTest::mouseClick(line, Qt::LeftButton);
        EXPECT_EQ(opened, QUrl(kProductHomePage));
    }
}

TEST_F(CoreViews, TheNetworkErrorViewFollowsTheAccountModel) {
    // A reference to the app's own account model, not a copy: the view is expected to follow what
    // is set here.
    UserModel &user = app->windowStores().userModel;
    int retried = 0;
    QWidget host;
    QWidget *view = netWorkErrorView(services(), {user.networkError, user.isServerError, [&] { ++retried; }}, &host);
    host.show();
    auto *tip = view->findChild<QLabel *>(QStringLiteral("networkErrorTip"));
    auto *text = view->findChild<QLabel *>(QStringLiteral("networkErrorText"));
    // Set after the view was built, so the texts below can come only from the view's link to the
    // model.
    user.networkError.set(QStringLiteral("HTTP 502"));
    EXPECT_EQ(text->text(), QStringLiteral("HTTP 502"));
    EXPECT_TRUE(tip->isVisibleTo(&host));
    EXPECT_EQ(tip->text(), services().tr(QStringLiteral("network_error_tip")));
    // The error text stays as it was. Just the second value changes, and that alone must take the
    // tip away.
    user.isServerError.set(true);
    EXPECT_FALSE(tip->isVisibleTo(&host)) << "the server answered: no network tip";
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("networkErrorRetry")), Qt::LeftButton);
    EXPECT_EQ(retried, 1);
    // The model outlives this test's widgets within the app, so both values are put back to "no
    // error".
    user.isServerError.set(false);
    user.networkError.set(QString());
}

} // namespace
} // namespace velmora::testing
