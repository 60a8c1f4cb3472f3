// The connection manager's window in its role: cards by the client's state
// and the build's options, the permission tiles, the click guard, the
// layout by width, the tab selection and the window's close.
#include "cm_fixture.h"
#include "desktop/screen/desktop_server_page.h"
#include "desktop/tabs/tab_controller.h"
#include "models/chat_model.h"
#include "platform/app_window.h"
#include "platform/window_facility.h"
#include "support/operation_log.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmora::testing {
namespace {

class CmPageTest : public CmWindowTest {
protected:
    DesktopServerPage *page() { return qobject_cast<DesktopServerPage *>(app.window().content()); }
    ConnectionCard *card(qint64 id) {
        ConnectionCard *c = nullptr;
        EXPECT_TRUE(runUntil([&] { return (c = page()->cardOf(id)) != nullptr; }));
        return c;
    }
    // The texts of the card's buttons, top to bottom.
    QStringList buttons(qint64 id) {
        spin();
        QStringList out;
        ConnectionCard *c = card(id);
        if (!c || !c->panel()) return out;
        for (auto *b : c->panel()->findChildren<QPushButton *>()) out << b->property("textKey").toString();
        return out;
    }
    QPushButton *button(qint64 id, const QString &key) {
        for (auto *b : card(id)->panel()->findChildren<QPushButton *>())
            if (b->property("textKey") == key) return b;
        return nullptr;
    }
    QStringList tiles(qint64 id) {
        spin();
        QStringList out;
        ConnectionCard *c = card(id);
        if (!c || !c->board()) return out;
        for (auto *t : c->board()->findChildren<QToolButton *>()) out << t->objectName().mid(7);
        return out;
    }
    void click(QWidget *w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
};

TEST_F(CmPageTest, TheWindowClosesOnceItsConnectionsAreClosed) {
    const qint64 id = addClient({{"name", "Ann"}, {"peer_id", "1"}, {"authorized", true}});
    ASSERT_NE(card(id), nullptr);
    velmora_sim_clear_operation_log();
    app.windowFacility().requestClose();
    ASSERT_TRUE(runUntil([&] { return app.exitCode().has_value(); }));
    EXPECT_EQ(*app.exitCode(), 0);
    EXPECT_EQ(loggedCalls("cm_close_connection").size(), 1u);
    EXPECT_TRUE(app.globalFFI().closed());
}

} // namespace
} // namespace velmora::testing
