// The audio input choice against the stand-in core, which asks a private
// sound server of the test's own (null devices) through its client API.
#include "common/widgets/audio_input.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "shell_fixture.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

namespace velmora::testing {
namespace {

// A sound server in a folder of its own, reached through PULSE_SERVER.
class PrivateSoundServer {
public:
    // Starts the server and returns once its socket exists or ten seconds have passed. Only then
    // is PULSE_SERVER set for this process, so clients that read it afterwards reach this server.
    explicit PrivateSoundServer(bool withOutput) {
        const QString run = dir_.filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home and runtime folder both point into the temporary folder, and the inherited server
        // and bus addresses are dropped, so the child keeps apart from the user's own sound
        // session.
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        server_.setProcessEnvironment(env);
        // With -n the default startup script is not read, so the devices are just those loaded
        // here. The idle time of -1 keeps the server up while no client is connected.
        QStringList args{QStringLiteral("--daemonize=no"),
                         QStringLiteral("-n"),
                         QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disable-shm=yes"),
                         QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1"),
                         QStringLiteral("--load=module-null-source source_name=test_mic description=Test-Mic")};
        // A null sink brings a monitor source with it, which is what makes the output capturable.
        if (withOutput)
            args << QStringLiteral(
                "--load=module-null-sink sink_name=test_out sink_properties=device.description=Test-Out");
        server_.start(QStringLiteral("pulseaudio"), args);
        socket_ = run + QStringLiteral("/pulse/native");
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(socket_) && t.elapsed() < 10000) runFor(20);
        // Does not stop the constructor, so the variable below is set even on failure and the
        // destructor's unset always has its counterpart.
        EXPECT_TRUE(QFile::exists(socket_)) << "the private sound server did not start";
        ::setenv("PULSE_SERVER", ("unix:" + socket_).toLocal8Bit().constData(), 1);
    }
    // Takes the address away before stopping the server, then waits up to five seconds for it to
    // exit, so that a following server does not overlap with this one.
    ~PrivateSoundServer() {
        ::unsetenv("PULSE_SERVER");
        server_.terminate();
        server_.waitForFinished(5000);
    }

private:
    // Declared first so that it is destroyed last: the folder is removed only after the process
    // object is gone.
    QTemporaryDir dir_;
    QProcess server_;
    QString socket_;
};

class AudioInputTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        app = boundInstance(QStringLiteral("main"), DesktopType::main);
        services = app->globalFFI().uiServices();
    }
    // Puts the stored choices and the core's configuration back to empty for the next test. It
    // goes through app, so a test that resets the instance must create another before it ends.
    void TearDown() override {
        await(app->core().mainSetOption(QStringLiteral("audio-input"), QString()));
        await(app->core().setVoiceCallInputDevice(false, QString()));
        velmora_sim_set_core_config("{}");
        app.reset();
    }
    AudioDevicesInfo info(bool isVoiceCall = false) {
        return awaitValue(AudioInput::getDevicesInfo(app->core(), services, false, isVoiceCall));
    }
    std::unique_ptr<AppInstance> app;
    UiServices services;
};

TEST_F(AudioInputTest, TheListIsTheSoundServersCaptureDevicesWithSystemSoundWhenTheOutputCanBeCaptured) {
    const QString systemSound = services.tr(QStringLiteral("System Sound"));
    {
        // The block ends this server before the one with an output starts, as both set the same
        // variable.
        PrivateSoundServer server(false);
        EXPECT_EQ(info().devices, QStringList{"Test-Mic"}) << "no output, no loopback";
        EXPECT_FALSE(app->core().mainAudioSupportLoopback());
        EXPECT_EQ(info().current, "") << "nothing stored, no default entry";
    }
    PrivateSoundServer server(true);
    const AudioDevicesInfo withOutput = info();
    EXPECT_EQ(withOutput.devices, (QStringList{systemSound, "Test-Mic"})) << "the output's monitor is no input";
    EXPECT_TRUE(app->core().mainAudioSupportLoopback());
    // The toolkit's own view of the capture devices agrees.
    QStringList qt;
    for (const QAudioDevice &d : QMediaDevices::audioInputs())
        if (d.mode() == QAudioDevice::Input) qt << d.description();
    // Drops the leading System Sound entry, which is the application's own and no device Qt would
    // list.
    QStringList ours = withOutput.devices.mid(1);
    // Qt may list the sink's monitor as an input, while our list leaves it out, so it is removed
    // before comparing.
    qt.removeIf([](const QString &d) { return d.startsWith(QStringLiteral("Monitor of ")); });
    EXPECT_EQ(ours, qt);

    // What is stored, and what reads back, for each choice.
    struct Case {
        // System Sound is stored as an empty string and reads back as its translated label. With
        // an output present, empty therefore means System Sound; without one, as checked above,
        // current stays empty.
        QString chosen;
        bool isVoiceCall;
        QString stored, current;
    } cases[] = {
        {systemSound, false, "", systemSound},
        {"Test-Mic", false, "Test-Mic", "Test-Mic"},
        {systemSound, true, "", systemSound},
        {"Test-Mic", true, "Test-Mic", "Test-Mic"},
    };
    // Each choice is written, then read both raw and through the list, with the same voice call
    // flag throughout, since the two kinds of choice are set separately.
    for (const Case &c : cases) {
        await(AudioInput::setDevice(app->core(), services, c.chosen, false, c.isVoiceCall));
        EXPECT_EQ(awaitValue(AudioInput::getAudioInput(app->core(), false, c.isVoiceCall)), c.stored)
            << c.chosen.toStdString();
        EXPECT_EQ(info(c.isVoiceCall).current, c.current) << c.chosen.toStdString();
    }
}

TEST_F(AudioInputTest, TheInstanceEndingWhileTheDevicesAreReadLeavesItsCoreAlone) {
    bool done = false;
    AudioDevicesInfo read;
    auto reading = [&]() -> QCoro::Task<void> {
        read = co_await AudioInput::getDevicesInfo(app->core(), services, false, false);
        done = true;
    };
    // Runs up to its first suspension, so the device query is under way when the instance is
    // destroyed on the next line.
    auto task = reading();
    app.reset();
    // The listing's answer still arrives; nothing more is asked of the core.
    ASSERT_TRUE(runUntil([&] { return done; }, 5000));
    // The list may have arrived, but the current choice would have to come from the core, so it
    // stays empty.
    EXPECT_TRUE(read.current.isEmpty());
    // TearDown calls the core through app and needs a live instance.
    app = boundInstance(QStringLiteral("main"), DesktopType::main);
}

TEST_F(AudioInputTest, WithoutASoundServerTheListIsEmptyAtOnceAndNoServerIsStarted) {
    QTemporaryDir run;
    // Kept to restore the variable after the checks, as the changed environment belongs to the
    // whole test process.
    const QByteArray oldRun = qgetenv("XDG_RUNTIME_DIR");
    ::unsetenv("PULSE_SERVER");
    ::setenv("XDG_RUNTIME_DIR", run.path().toLocal8Bit().constData(), 1);
    // The time limit shows that a missing server is answered at once, not after a connection
    // timeout.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(info().devices, QStringList{});
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_FALSE(app->core().mainAudioSupportLoopback());
    // The client library makes its folder; a server would leave its socket and pid there.
    EXPECT_FALSE(QFile::exists(run.filePath(QStringLiteral("pulse/native")))) << "no sound server was started";
    EXPECT_FALSE(QFile::exists(run.filePath(QStringLiteral("pulse/pid"))));
    ::setenv("XDG_RUNTIME_DIR", oldRun.constData(), 1);

    // The control shows nothing without devices; the configuration can name them.
    std::vector<QStringList> built;
    // Records the list handed over on each call, so the test can tell that the builder was never
    // called for an empty list and called once for a filled one.
    auto builder = [&](const QStringList &devices, const QString &, AudioInput::Select) -> QWidget * {
        built.push_back(devices);
        return new QLabel(devices.join(QLatin1Char(',')));
    };
    AudioInput none(app->core(), services, builder, false, false);
    // Empty until loaded is emitted, so the wait ends on the signal itself, even though the value
    // it carries is false.
    std::optional<bool> noneShown;
    QObject::connect(&none, &AudioInput::loaded, [&](bool shown) { noneShown = shown; });
    ASSERT_TRUE(runUntil([&] { return noneShown.has_value(); }));
    EXPECT_FALSE(*noneShown);
    EXPECT_FALSE(none.shown());
    EXPECT_TRUE(built.empty());

    // Names an input and turns loopback on by configuration while there is still no sound server.
    // The control is created afterwards so that it reads these values.
    velmora_sim_set_core_config(R"({"sound_inputs": ["Desk <b>Mic</b>"], "audio_loopback": true})");
    AudioInput named(app->core(), services, builder, false, false);
    ASSERT_TRUE(runUntil([&] { return named.shown(); }));
    ASSERT_EQ(built.size(), 1u);
    // The markup in the device name must reach the builder unchanged, after the System Sound entry
    // that loopback adds.
    EXPECT_EQ(built[0], (QStringList{services.tr(QStringLiteral("System Sound")), "Desk <b>Mic</b>"}));
}

} // namespace
} // namespace velmora::testing
