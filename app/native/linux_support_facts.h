// The basic facts about this machine that a support report carries: the
// machine's product name, architecture, memory, processor, system and kernel.
// Read straight from the system's files and uname(2), never through a shell
// or another program, and off the GUI thread.
#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

// The names of the facts, in the order they are read.
inline const QString kFactProductName = QStringLiteral("product_name");
inline const QString kFactMachine = QStringLiteral("machine");
inline const QString kFactMemoryBytes = QStringLiteral("memory_bytes");
inline const QString kFactCpuModel = QStringLiteral("cpu_model");
inline const QString kFactOsName = QStringLiteral("os_name");
inline const QString kFactKernelRelease = QStringLiteral("kernel_release");
constexpr int kSupportFactCount = 6;

using SupportFacts = QMap<QString, QString>;

// One fact read at once on the calling thread, from the files under root
// ("/" on a real machine, a folder of its own in a test): the DMI product
// name in sysfs, MemTotal of procfs meminfo (as bytes), the first "model
// name" of procfs cpuinfo, PRETTY_NAME of os-release; machine and kernel
// release come from uname(2). Empty when the file is missing, unreadable or
// not text.
QString readSupportFact(const QString &root, const QString &name);

// Every fact, each read on a thread of its own and given at most limitMs;
// a fact that could not be read, or not in time, is left out.
QCoro::Task<SupportFacts> readLinuxSupportFields(QString root = QStringLiteral("/"), int limitMs = 2000);

} // namespace velmora
