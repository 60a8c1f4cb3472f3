// The installer window started in its role on the stand-in core: its
// options from the core's text, the folder picker, the lock while the core
// installs, and the core's refusal.
#include "common/build_facts.h"
#include "desktop/screen/install_page.h"
#include "main.h"
#include "models/model.h"
#include "platform/app_window.h"
#include "platform/window_facility.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

class InstallPageTest : public ::testing::Test {
protected:
    // Replies and the operation log belong to the core and outlast a test. Clearing them lets
    // tests expect exact call counts, such as a single install request.
    void SetUp() override {
        velmora_sim_clear_scripted_replies();
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        // The app goes first, so it no longer runs when the core's configuration changes. The
        // empty object undoes what the printer test sets.
        app.reset();
        velmora_sim_set_core_config("{}");
        velmora_sim_clear_scripted_replies();
    }
    // The process's installer role, shown.
    InstallPageBody *start() {
        // Scripted replies and core configuration must be in place before this call, because the
        // page takes its options while starting. ASSERT cannot be used in a function that returns
        // a value, so a failure is recorded and null returned for the caller to check.
        app = std::make_unique<ComposedAppInstance>();
        appMain(*app, {"velmora", "--install"});
        EXPECT_TRUE(runUntil([&] { return app->hasWindow() && app->window().isVisible(); }));
        auto *page = qobject_cast<InstallPage *>(app->window().content());
        EXPECT_NE(page, nullptr);
        return page ? page->body() : nullptr;
    }
    template <typename T> T *child(const char *name) {
        // A missing widget is recorded as a failure under its name, so look up a widget that is
        // meant to be absent with findChild directly.
        auto *w = app->window().content()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The object name sits on the row, which holds a box and a separate label; the box is found by
    // its type inside it.
    QCheckBox *boxOf(const char *row) { return child<QWidget>(row)->findChild<QCheckBox *>(); }
    void click(QWidget *w) {
        ASSERT_NE(w, nullptr);
        // Sends real press and release events to the middle of the widget, so a disabled control
        // ignores the click as it would for a user.
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    std::unique_ptr<ComposedAppInstance> app;
};

TEST_F(InstallPageTest, OptionsComeFromTheCoresTextAndMakeTheInstallWords) {
    const struct {
        const char *coreText;
        bool startMenu, desktop, printer;
        // Each chosen option adds a space and its word, in the order startmenu, desktopicon,
        // printer. The text therefore starts with a space, or is empty when nothing is chosen.
        const char *words;
    } cases[] = {
        {R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"0"})", true, true, false,
         " startmenu desktopicon"},
        {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1","PRINTER":"1"})", false, true, true,
         " desktopicon printer"},
        // Missing keys: both shortcuts on, no printer.
        {"{}", true, true, false, " startmenu desktopicon"},
        // No JSON object at all reads as {}.
        {"[1, 2]", true, true, false, " startmenu desktopicon"},
        {"not json", true, true, false, " startmenu desktopicon"},
        {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"0"})", false, false, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coreText);
        // The core's answer is a JSON text inside a JSON array. Building the array with the
        // library escapes the inner quotes and also carries texts that are not valid JSON, such as
        // "not json".
        velmora_sim_script_reply("install_install_options", nlohmann::json::array({c.coreText, true}).dump().c_str());
        InstallPageBody *body = start();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->startMenuShortcuts(), c.startMenu);
        EXPECT_EQ(body->desktopIcon(), c.desktop);
        EXPECT_EQ(boxOf("installPrinter")->isChecked(), c.printer);
        EXPECT_EQ(body->optionsText(), QString::fromLatin1(c.words));
        // Drops the old app before the next round. Assigning over it in start() would build the
        // new one while the old one still lived.
        app.reset();
    }
}

TEST_F(InstallPageTest, BoxAndLabelToggleAnOptionUntilTheInstallStarts) {
    InstallPageBody *body = start();
    ASSERT_NE(body, nullptr);
    QCheckBox *startMenu = boxOf("installStartMenu");
    click(startMenu);
    EXPECT_FALSE(body->startMenuShortcuts());
    EXPECT_FALSE(startMenu->isChecked());
    // A click on the label must toggle the option as the box does. Both shortcuts start on and the
    // printer off, so the three clicks leave " printer" as the whole text.
    click(child<QWidget>("installDesktopIcon")->findChild<QLabel *>());
    EXPECT_FALSE(body->desktopIcon());
    click(boxOf("installPrinter"));
    EXPECT_EQ(body->optionsText(), " printer");
}

TEST_F(InstallPageTest, TheStandInRefusesTheInstallAndThePageUnlocksWithItsText) {
    InstallPageBody *body = start();
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(child<QProgressBar>("installProgress")->isVisible());
    // No events are processed between this click and the next two checks, so the page has to lock
    // itself inside the click handler and not when the core answers.
    click(child<QPushButton>("installAccept"));
    // Locked at once: the click on a box changes nothing while the core works.
    EXPECT_FALSE(body->buttonEnabled());
    EXPECT_TRUE(body->showProgress());
    ASSERT_TRUE(runUntil([&] { return body->buttonEnabled(); }));
    auto *error = child<QLabel>("installError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "This build installs nothing: run it from where it is.");
    EXPECT_FALSE(body->showProgress());
    EXPECT_TRUE(child<QPushButton>("installAccept")->isEnabled());
    const auto calls = loggedCalls("install_install_me");
    // One click makes one request. It carries the default options and the path shown on the page,
    // both unchanged by the refusal.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["options"], " startmenu desktopicon");
    EXPECT_EQ(QString::fromStdString(calls[0]["path"]), body->installPath());
}

TEST_F(InstallPageTest, AnInstallTheCoreAcceptsKeepsThePageLocked) {
    velmora_sim_script_reply("install_install_me", "[0, null]");
    InstallPageBody *body = start();
    ASSERT_NE(body, nullptr);
    click(child<QPushButton>("installAccept"));
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("install_install_me").empty(); }));
    // Nothing visible happens when the install is accepted, so the test waits for the request and
    // then a little longer, giving an unwanted unlock time to show up.
    spin(20);
    EXPECT_FALSE(body->buttonEnabled());
    EXPECT_TRUE(child<QProgressBar>("installProgress")->isVisible());
    for (const char *name : {"installCancel", "installAccept", "installChangePath"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
    // The label is not one of the disabled buttons, so its click has to respect the lock
    // separately. The option keeps its starting value, true.
    click(child<QWidget>("installStartMenu")->findChild<QLabel *>());
    EXPECT_TRUE(body->startMenuShortcuts());
    EXPECT_FALSE(child<QLabel>("installError")->isVisible());
}

TEST_F(InstallPageTest, HiddenPrinterSettingsDropThePrinterEvenWhenTheCoreAsksForIt) {
    velmora_sim_set_core_config(R"({"buildin_options": {"hide-remote-printer-settings": "Y"}})");
    velmora_sim_script_reply(
        "install_install_options",
        R"(["{\"STARTMENUSHORTCUTS\":\"1\",\"DESKTOPSHORTCUTS\":\"0\",\"PRINTER\":\"1\"}", true])");
    InstallPageBody *body = start();
    ASSERT_NE(body, nullptr);
    // The row is not built at all, and the printer word must be missing from the request as well,
    // although the core's text has PRINTER at 1. Hiding the setting wins over the core's wish.
    EXPECT_EQ(app->window().content()->findChild<QWidget *>("installPrinter"), nullptr);
    EXPECT_EQ(body->optionsText(), " startmenu");
    click(child<QPushButton>("installAccept"));
    ASSERT_TRUE(runUntil([&] { return !loggedCalls("install_install_me").empty(); }));
    EXPECT_EQ(loggedCalls("install_install_me")[0]["options"], " startmenu");
}

TEST_F(InstallPageTest, AChosenFolderTakesTheAppNameAndACancelledPickerChangesNothing) {
    InstallPageBody *body = start();
    ASSERT_NE(body, nullptr);
    const QString before = body->installPath();
    QTemporaryDir dir;
    // Opens the picker through the page's button and waits until it is found and visible, because
    // it may appear after the click returns. The closing spin() lets the page handle the result
    // before the path is read.
    auto pick = [&](bool accept) {
        click(child<QPushButton>("installChangePath"));
        QFileDialog *picker = nullptr;
        EXPECT_TRUE(runUntil([&] {
            picker = app->window().content()->findChild<QFileDialog *>("installPathPicker");
            return picker && picker->isVisible();
        }));
        if (!picker) return;
        if (accept) {
            picker->setDirectory(dir.path());
            picker->selectFile(dir.path());
            // accept() is a protected slot of QFileDialog, so it is invoked by name.
            QMetaObject::invokeMethod(picker, "accept");
        } else {
            picker->reject();
        }
        spin();
    };
    // The cancelled round comes first, while the path still has its starting value to compare
    // with.
    pick(false);
    EXPECT_EQ(body->installPath(), before);
    pick(true);
    // The chosen folder is the parent of the install folder: picking /tmp/x gives /tmp/x/ followed
    // by the app's name, with the separators of the platform.
    EXPECT_EQ(body->installPath(), QDir::toNativeSeparators(dir.path()) + QDir::separator() + appName(*app));
}

TEST_F(InstallPageTest, CancelClosesTheWindowAndTheGlobalBundle) {
    InstallPageBody *body = start();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(app->windowFacility().isPreventClose());
    click(child<QPushButton>("installCancel"));
    // Closing does not finish inside the click. The window refuses to close while this flag is
    // set, so the test waits for it to drop before checking the window, the bundle and the exit
    // code.
    ASSERT_TRUE(runUntil([&] { return !app->windowFacility().isPreventClose(); }));
    EXPECT_FALSE(app->window().isVisible());
    EXPECT_TRUE(app->globalFFI().closed());
    EXPECT_EQ(app->exitCode(), 0);
}

} // namespace
} // namespace velmora::testing
