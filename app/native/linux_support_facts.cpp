#include "native/linux_support_facts.h"

#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace velmora {
namespace {

// The system's fact files are small; anything longer is not one of them.
constexpr qsizetype kMaxFileBytes = 1024 * 1024;

QString under(const QString &root, const char *path) {
    QString base = root.isEmpty() ? QStringLiteral("/") : root;
    if (!base.endsWith('/')) base += '/';
    return base + QString::fromLatin1(path);
}

// The file's text, or none when it cannot be opened, is not a plain file,
// is too long, holds a NUL or is not UTF-8.
std::optional<QString> readText(const QString &path) {
    // Non-blocking: a FIFO planted in place of a fact file does not hang the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaxFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    if (bytes.contains('\0')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}

// The value after the first line that starts with key and sep.
QString valueAfter(const QString &text, const QString &key, QChar sep) {
    for (const QString &line : text.split('\n')) {
        if (!line.startsWith(key)) continue;
        const QString rest = line.mid(key.size());
        const qsizetype at = rest.indexOf(sep);
        // "model name\t: x" and "PRETTY_NAME=x": only blanks may stand before the separator.
        if (at < 0 || !rest.left(at).trimmed().isEmpty()) continue;
        return rest.mid(at + 1).trimmed();
    }
    return {};
}

QString unquoted(QString value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

QCoro::Task<std::optional<QString>> readWithin(QString root, QString name, int limitMs) {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    // A thread of its own: a read that hangs holds no pool thread that the
    // application waits for at its end.
    std::thread([promise, root, name] {
        promise->addResult(readSupportFact(root, name));
        promise->finish();
    }).detach();
    QFutureWatcher<QString> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const auto done =
            co_await qCoro(&watcher, &QFutureWatcher<QString>::finished, std::chrono::milliseconds(limitMs));
        if (!done) co_return std::nullopt;
    }
    co_return future.result();
}

} // namespace

QString readSupportFact(const QString &root, const QString &name) {
    if (name == kFactMachine || name == kFactKernelRelease) {
        struct utsname u {};
        if (::uname(&u) != 0) return {};
        return QString::fromUtf8(name == kFactMachine ? u.machine : u.release).trimmed();
    }
    if (name == kFactProductName) return readText(under(root, "sys/class/dmi/id/product_name")).value_or(QString());
    if (name == kFactMemoryBytes) {
        const QString kb = valueAfter(readText(under(root, "proc/meminfo")).value_or(QString()), "MemTotal", ':');
        bool ok = false;
        const qulonglong value = kb.section(' ', 0, 0).toULongLong(&ok);
        return ok ? QString::number(value * 1024) : QString();
    }
    if (name == kFactCpuModel)
        return valueAfter(readText(under(root, "proc/cpuinfo")).value_or(QString()), "model name", ':');
    if (name == kFactOsName) {
        auto text = readText(under(root, "etc/os-release"));
        if (!text) text = readText(under(root, "usr/lib/os-release"));
        return unquoted(valueAfter(text.value_or(QString()), "PRETTY_NAME", '='));
    }
    return {};
}

QCoro::Task<SupportFacts> readLinuxSupportFields(QString root, int limitMs) {
    SupportFacts facts;
    for (const QString &name :
         {kFactProductName, kFactMachine, kFactMemoryBytes, kFactCpuModel, kFactOsName, kFactKernelRelease}) {
        auto read = readWithin(root, name, limitMs);
        const std::optional<QString> value = co_await read;
        if (value && !value->trimmed().isEmpty()) facts.insert(name, value->trimmed());
    }
    co_return facts;
}

} // namespace velmora
