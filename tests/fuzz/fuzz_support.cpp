/*
 * Turns a fuzzer's raw bytes into inputs the targets can use and drives Qt while they are handled.
 * The process setup must come first, since running a task and draining events need the application
 * it creates. Byte input becomes a text, a window message or a tree of core values; the tree is
 * read by one cursor that moves forward through the input and yields zeros after its end.
 */
#include "fuzz_support.h"

#include <QJsonDocument>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmora::fuzz {

// Repeated calls return at once. The environment is set before the application is built, because
// Qt picks its platform plugin during construction.
void setUpProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    // A private home for the stand-in core: the targets write into it.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/velmora-fuzz-XXXXXX"));
    ::setenv("VELMORA_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("VELMORA_KEYCHAIN", "memory", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("VELMORA_SIM_LOG");
    // Decoders log what they refuse; at fuzzing speed that is only noise.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // QApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "velmora-fuzz";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the targets' windows and sessions live until exit too,
    // and Qt's own exit handlers expect the application to outlive them.
    new QApplication(argc, argv);
}

QString textOf(const uint8_t *data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

std::string bytesOf(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// For example, "@open", a newline and {"id":1} give the method "open" and a map. Without a newline
// the whole input is the method and the argument is an empty text.
WindowMessage windowMessageOf(const uint8_t *data, size_t size) {
    const QString input = textOf(data, size);
    const qsizetype eol = input.indexOf(QLatin1Char('\n'));
    WindowMessage m{eol < 0 ? input : input.left(eol), QVariant()};
    const QString rest = eol < 0 ? QString() : input.mid(eol + 1);
    m.argument = rest;
    if (m.method.startsWith(QLatin1Char('@'))) {
        m.method.remove(0, 1);
        m.argument = QJsonDocument::fromJson(rest.toUtf8()).toVariant();
    }
    return m;
}

namespace {
// The task is taken by value so that it lives in this coroutine's frame across suspensions.
QCoro::Task<void> guarded(QCoro::Task<void> task, bool &finished) {
    try {
        co_await std::move(task);
    } catch (const std::exception &) {
    }
    finished = true;
}
} // namespace

void runToEnd(QCoro::Task<void> task) {
    bool finished = false;
    auto outer = guarded(std::move(task), finished);
    // Tasks here wait only for the core and queued turns; a limit keeps a
    // task that waits for good (a dialog nobody answers) from stalling.
    QEventLoop loop;
    QTimer limit;
    // Single shot makes isActive() turn false after the limit, which is what ends the loop below.
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(2000);
    while (!finished && limit.isActive()) loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

void drainEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

uint8_t CoreValueBuilder::byte() { return p_ < end_ ? *p_++ : 0; }

// Lowest byte first: 01 02 00 00 gives 513.
uint64_t CoreValueBuilder::wide(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(byte()) << (8 * i);
    return v;
}

// The result points into the builder's own containers, so the builder must outlive every use of
// it.
CoreValue *CoreValueBuilder::build() {
    values_.emplace_back();
    fill(values_.back());
    return &values_.front();
}

void CoreValueBuilder::fill(CoreValue &v) {
    std::memset(&v, 0, sizeof v);
    switch (byte() % 9) {
    case 0:
        v.kind = CORE_VALUE_NULL;
        break;
    case 1:
        v.kind = CORE_VALUE_BOOL;
        v.as.b = byte() & 1;
        break;
    case 2:
        v.kind = CORE_VALUE_I32;
        v.as.i32 = int32_t(uint32_t(wide(4)));
        break;
    case 3:
        v.kind = CORE_VALUE_I64;
        v.as.i64 = int64_t(wide(8));
        break;
    case 4: {
        v.kind = CORE_VALUE_F64;
        const uint64_t bits = wide(8);
        // Copying the bits lets the input reach NaN and the infinities too.
        std::memcpy(&v.as.f64, &bits, sizeof bits);
        break;
    }
    case 5: {
        v.kind = CORE_VALUE_TEXT;
        const size_t n = byte();
        auto &t = texts_.emplace_back();
        for (size_t i = 0; i < n && p_ < end_; ++i) t.push_back(char(byte()));
        // Taken after the last push_back, which could move the buffer. Later values leave it in
        // place, as a deque keeps its elements where they are.
        v.as.text = t.data();
        v.len = int64_t(t.size());
        break;
    }
    case 6: {
        v.kind = CORE_VALUE_LIST;
        const size_t n = byte();
        auto &items = lists_.emplace_back(n);
        // Each item reads at least one byte, so nesting is bounded by the input.
        size_t filled = 0;
        for (; filled < n && p_ < end_; ++filled) fill(items[filled]);
        for (size_t i = filled; i < n; ++i) std::memset(&items[i], 0, sizeof(CoreValue));
        v.as.items = items.data();
        // The announced count stays even when input runs out: count 5 with three one-byte items
        // left gives two zeroed items and length 5. Text, bytes and int32 data report only what
        // was read.
        v.len = int64_t(n);
        break;
    }
    case 7: {
        v.kind = CORE_VALUE_BYTES;
        const size_t n = size_t(wide(2));
        auto &b = bytes_.emplace_back();
        for (size_t i = 0; i < n && p_ < end_; ++i) b.push_back(byte());
        v.as.bytes = b.data();
        v.len = int64_t(b.size());
        break;
    }
    case 8: {
        v.kind = CORE_VALUE_I32_DATA;
        const size_t n = byte();
        auto &d = ints_.emplace_back();
        for (size_t i = 0; i < n && p_ < end_; ++i) d.push_back(int32_t(uint32_t(wide(4))));
        v.as.i32s = d.data();
        v.len = int64_t(d.size());
        break;
    }
    }
}

} // namespace velmora::fuzz
