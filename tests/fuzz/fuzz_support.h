// What every fuzz target shares: a quiet Qt application on the offscreen
// platform with a private VELMORA_HOME, a way to run a task to its end, and
// the byte format from which the core-value targets build native messages.
#pragma once

#include "velmora_core.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace velmora::fuzz {

// Once per process: environment, application, silenced debug output.
void setUpProcess();

// The fuzzer's bytes as a text (invalid UTF-8 replaced, as Qt does for input).
QString textOf(const uint8_t *data, size_t size);
std::string bytesOf(const uint8_t *data, size_t size);

// A window message as the fuzzers spell it: the method on the first line, the
// rest its text argument; a method starting with '@' takes the rest as JSON.
struct WindowMessage {
    QString method;
    QVariant argument;
};
WindowMessage windowMessageOf(const uint8_t *data, size_t size);

// Runs the event loop until the task ends; its failure is swallowed (a
// decoder refusing input is the expected answer), anything else crashes.
void runToEnd(QCoro::Task<void> task);
// A few turns of the event loop, so queued work of the last input runs.
void drainEvents();

// Native messages built from bytes, in the layout the core posts. Each value
// starts with a kind byte (mod 9): 0 null, 1 bool (1 byte), 2 int32 (4),
// 3 int64 (8), 4 double (8), 5 text (1 length byte + bytes), 6 list (1 count
// byte + values), 7 bytes (2 length bytes + bytes), 8 int32 data (1 count
// byte + 4 bytes each). Missing bytes read as zero. tests/fuzz/make_seeds.py
// writes the same layout.
class CoreValueBuilder {
public:
    CoreValueBuilder(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    CoreValue *build();

private:
    uint8_t byte();
    uint64_t wide(int n);
    void fill(CoreValue &v);

    const uint8_t *p_;
    const uint8_t *end_;
    std::deque<CoreValue> values_;
    std::deque<std::vector<CoreValue>> lists_;
    std::deque<std::string> texts_;
    std::deque<std::vector<uint8_t>> bytes_;
    std::deque<std::vector<int32_t>> ints_;
};

} // namespace velmora::fuzz
