// The avatar a connecting peer chose, in the connection manager's header:
// data texts are shown, a web address only over https without redirects,
// at most 1 MiB within 10 s; anything else is the name's square.
#include "common/widgets/small_views.h"
#include "servers/loopback_service.h"
#include "servers/test_ca.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// Runs two loopback servers, one over TLS and one plain, and gives their addresses to the avatar
// view to see which texts end as a picture and which as the fallback. SetUp makes the test
// authority trusted before a view is built, and TearDown restores the process's earlier settings.
// A test creates its view with build() and lets settle() run the event loop until the view has
// left fetching. The one generated image serves both the routes and the data text, so the good
// cases differ only in how the picture arrives.
QByteArray png() {
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers the same routes with or without TLS, depending on whether an identity is passed. The
// redirect is not among the fixed routes, because its target holds an address that is known only
// after start().
class AvatarHost : public servers::LoopbackService {
public:
    explicit AvatarHost(std::optional<servers::TlsIdentity> tls) : LoopbackService(std::move(tls)) {
        get("/a.png", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(png().toStdString(), "image/png");
        });
        get("/big.png", [](const httplib::Request &, httplib::Response &res) {
            // Ten bytes over the view's own limit, taken from its constant so that the case
            // follows a change of the limit.
            res.set_content(std::string(AvatarView::kMaxBytes + 10, 'x'), "image/png");
        });
        get("/slow.png", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(png().toStdString(), "image/png");
        });
    }
    void redirectTo(const std::string &target) {
        servers::ScriptedReply r;
        r.status = 302;
        r.headers = {{"Location", target}};
        r.body = "";
        r.contentType = "text/plain";
        script("GET", "/moved.png", r);
    }
};

class PeerAvatarTest : public ::testing::Test {
protected:
    void SetUp() override {
        certs = makeTestCertificates();
        // This process trusts the test authority, as a machine trusts its own.
        saved = QSslConfiguration::defaultConfiguration();
        // The authority is added to a copy of the current settings, so those already trusted stay
        // trusted.
        QSslConfiguration trusted = saved;
        trusted.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(certs.caPem)));
        QSslConfiguration::setDefaultConfiguration(trusted);
        secure = std::make_unique<AvatarHost>(servers::TlsIdentity{certs.certificatePem, certs.privateKeyPem});
        https = QString::fromStdString(secure->start());
        plain = std::make_unique<AvatarHost>(std::nullopt);
        http = QString::fromStdString(plain->start());
    }
    // The default configuration belongs to the whole process, so leaving it changed would make
    // later tests trust the test authority too.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }
    AvatarView *build(const QString &text, std::shared_ptr<UiClock> clock = {}) {
        AvatarOptions o;
        o.fallback = new QLabel(QStringLiteral("A"));
        o.peerChosen = true;
        o.borderRadius = 15;
        o.clock = std::move(clock);
        return buildAvatarView(text, 70, o, &host);
    }
    // A view that decided without fetching returns at once. After 10 s of real time the wait fails
    // and the state returned is still fetching, so the caller's comparison fails as well.
    AvatarView::State settle(AvatarView *view) {
        EXPECT_TRUE(runUntil([&] { return view->state() != AvatarView::State::fetching; }, 10000));
        return view->state();
    }
    TestCertificates certs;
    QSslConfiguration saved;
    std::unique_ptr<AvatarHost> secure, plain;
    QString https, http;
    // Declared last and therefore destroyed first: the widget handed to the views goes before the
    // servers they fetch from.
    QWidget host;
};

TEST_F(PeerAvatarTest, OnlyAPictureOverHttpsOrADataTextIsShown) {
    using S = AvatarView::State;
    // The target is a picture the same server would deliver directly, so a fallback here comes
    // from the redirect itself.
    secure->redirectTo(https.toStdString() + "/a.png");
    const struct {
        const char *what;
        QString text;
        S state;
    } cases[] = {
        {"a data text", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png().toBase64()), S::picture},
        {"https from the loopback server", https + QStringLiteral("/a.png"), S::picture},
        {"a redirect, even to the same place", https + QStringLiteral("/moved.png"), S::fallback},
        {"plain http, even on loopback", http + QStringLiteral("/a.png"), S::fallback},
        {"larger than 1 MiB", https + QStringLiteral("/big.png"), S::fallback},
        {"broken data", QStringLiteral("data:image/png;base64,@@@"), S::fallback},
        {"a path", QStringLiteral("/home/ann/face.png"), S::fallback},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(settle(build(c.text)), c.state);
    }
    // A fetch that failed would also end in the fallback; only the server's own list shows that no
    // request was sent.
    EXPECT_TRUE(plain->requestsTo("/a.png").empty()) << "plain http is never asked";
}

TEST_F(PeerAvatarTest, AnAnswerSlowerThanTenSecondsGivesTheSquare) {
    // A minute is longer than the fetch limit and than settle's 10 s, so the answer cannot arrive
    // first and decide the outcome.
    secure->setAnswerDelayMs(60'000);
    auto clock = std::make_shared<FakeClock>();
    AvatarView *view = build(https + QStringLiteral("/slow.png"), clock);
    EXPECT_EQ(view->state(), AvatarView::State::fetching);
    // Moves the view's clock by exactly the limit, so the fetch has to end at the limit and not
    // just past it, without ten real seconds of waiting.
    clock->advance(AvatarView::kFetchLimitMs);
    EXPECT_EQ(settle(view), AvatarView::State::fallback);
    // The delay is lifted before the stop, so the server is not shut down while still set to hold
    // its answers for a minute.
    secure->setAnswerDelayMs(0);
    secure->stop();
}

} // namespace
} // namespace velmora::testing
