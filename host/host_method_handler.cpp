/*
 * Answers the app's method calls for one window by comparing the method name with each known one.
 * A branch either replies directly or works through the main window's updater, delegate, relative
 * mouse mode or test feed. Failures leave as exceptions: MethodCallError with a code and text for
 * updates, MethodNotImplementedError for an unknown name. Replies use types the channel's codec
 * can carry, and an empty QVariant is the null reply.
 */
#include "host_method_handler.h"

#include "host_channel.h"
#include "main_app_window.h"
#include "window_appearance.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace velmora::host {
namespace {

// Limits instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give
// -1294967296.
int clampedInt(qint64 v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// A missing or non-integer value counts as 0; reals are not integers here.
int integerOr0(const QVariant &v) { return clampedInt(codecInteger(v).value_or(0)); }

} // namespace

HostMethodHandler::HostMethodHandler(MainAppWindow &main, HostMethodChannel &channel, QWidget *window)
    : main_(main), channel_(channel), window_(window) {}

// The parameters are values, not references, because they must outlive a suspension in the
// coroutine.
QCoro::Task<QVariant> HostMethodHandler::handle(QString method, QVariant argument) {
    if (method == QLatin1String("installTarrowUpdate")) {
        try {
            main_.updater().check();
        } catch (const UpdateError &e) {
            throw MethodCallError(QStringLiteral("update"), e.description);
        } catch (const std::exception &e) {
            throw MethodCallError(QStringLiteral("update"), QString::fromUtf8(e.what()));
        }
        // Says only that check() returned without throwing, not that an update was installed.
        co_return QVariant(QVariantMap{{QStringLiteral("state"), QStringLiteral("opened")}});
    }
    if (method == QLatin1String("checkTarrowUpdate") || method == QLatin1String("verifyTarrowUpdate")) {
        const QVariant reply = co_await testFeed(method == QLatin1String("verifyTarrowUpdate"));
        co_return QVariant(reply);
    }
    if (method == QLatin1String("setWindowTheme")) {
        const QVariant name = argument.toMap().value(QStringLiteral("themeName"));
        // A missing or non-text themeName counts as light, while any text other than "light"
        // selects dark.
        const bool light = name.typeId() != QMetaType::QString || name.toString() == QLatin1String("light");
        if (window_) setWindowAppearance(*window_, light ? WindowAppearance::light : WindowAppearance::dark);
        co_return QVariant();
    }
    if (method == QLatin1String("terminate")) {
        // A refused quit answers at once; the alert of the guard stays open
        // on its own.
        main_.delegate().terminate(&main_);
        co_return QVariant();
    }
    if (method == QLatin1String("canRecordAudio")) {
        // The desktop asks nobody for microphone access: it is granted.
        co_return QVariant(qint64(1));
    }
    if (method == QLatin1String("requestRecordAudio")) {
        co_return QVariant(true);
    }
    if (method == QLatin1String("bumpMouse")) {
        co_return bumpMouse(argument);
    }
    if (method == QLatin1String("enableNativeRelativeMouseMode")) {
        const bool on = main_.relativeMouse().enable(channel_, window_);
        co_return QVariant(on);
    }
    if (method == QLatin1String("disableNativeRelativeMouseMode")) {
        // Only the channel that holds the mode may end it. For another channel nothing changes,
        // and the reply is still true.
        if (main_.relativeMouse().owns(channel_)) main_.relativeMouse().end();
        co_return QVariant(true);
    }
    if (method == QLatin1String("getMacOSWorkAreaSize")) {
        // Widgets may be used on the GUI thread only, so a call from elsewhere gets null, as does
        // one without a window or a known size.
        if (!window_ || QThread::currentThread() != QCoreApplication::instance()->thread()) co_return QVariant();
        const std::optional<QSizeF> size = main_.fullscreenWorkAreaSize(window_);
        if (!size) co_return QVariant();
        // Both numbers are doubles and stay so in the codec: a width of 1920 arrives as 1920.0,
        // not as an integer.
        co_return QVariant(QVariantList{size->width(), size->height()});
    }
    throw MethodNotImplementedError(method);
}

QCoro::Task<QVariant> HostMethodHandler::testFeed(bool verify) {
    const QVariantMap &info = main_.infoDictionary;
    const QVariant origin = info.value(QStringLiteral("TarrowTestUpdateOrigin"));
    const QVariant key = info.value(QStringLiteral("TarrowTestUpdatePublicKey"));
    const QVariant revision = info.value(QStringLiteral("TarrowRevision"));
    const auto isText = [](const QVariant &v) { return v.typeId() == QMetaType::QString; };
    // All three entries must be texts. Otherwise the reply is an ordinary "unconfigured" state,
    // not an error.
    if (!isText(origin) || !isText(key) || !isText(revision))
        co_return QVariant(QVariantMap{{QStringLiteral("state"), QStringLiteral("unconfigured")}});
    // One error serves both a missing feed and whatever the feed throws, so the app never sees the
    // underlying cause.
    const MethodCallError failure(QStringLiteral("update-check"), QStringLiteral("無法驗證 Mac 測試更新"));
    // The copy keeps the callable alive across the co_await, even if the main window's feed is
    // replaced meanwhile.
    TestUpdateFeed feed = main_.testUpdateFeed;
    if (!feed) throw failure;
    TestFeedAnswer answer;
    try {
        answer = co_await feed(origin.toString(), key.toString(), revision.toString(), verify);
    } catch (...) {
        throw failure;
    }
    co_return QVariant(
        QVariantMap{{QStringLiteral("state"), answer.newer ? QStringLiteral("newer") : QStringLiteral("current")},
                    {QStringLiteral("version"), answer.version}});
}

// Moves the pointer by an offset given as a map with dx and dy or as a list of two. An argument of
// another type moves it by 0, and a real such as 2.5 counts as 0.
QVariant HostMethodHandler::bumpMouse(const QVariant &argument) {
    int dx = 0;
    int dy = 0;
    if (argument.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = argument.toMap();
        dx = integerOr0(map.value(QStringLiteral("dx")));
        dy = integerOr0(map.value(QStringLiteral("dy")));
    } else if (argument.typeId() == QMetaType::QVariantList) {
        const QVariantList list = argument.toList();
        // value() past the end gives an invalid variant, so the list [5] means 5 to the right and
        // 0 down.
        dx = integerOr0(list.value(0));
        dy = integerOr0(list.value(1));
    }
    // Global coordinates of the virtual desktop, origin top left.
    if (QGuiApplication::screens().isEmpty()) return QVariant(false);
    // The offset applies to the current position: from (100, 200), dx -5 and dy 3 lead to (95,
    // 203).
    const QPoint at = QCursor::pos();
    QCursor::setPos(at.x() + dx, at.y() + dy);
    // Skipped while relative mode is on, so a bump leaves that mode's hold on the cursor alone.
    if (!main_.relativeMouse().isOn()) main_.relativeMouse().associateMouseAndCursor();
    return QVariant(true);
}

} // namespace velmora::host
