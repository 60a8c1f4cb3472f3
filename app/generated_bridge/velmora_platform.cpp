/*
 * Encodes arguments into records allocated by the core and takes its replies apart. Asynchronous
 * and stream messages are lists led by a tag: 0 carries a value, 1 an error, 2 the end. A
 * synchronous call instead returns a record holding [value, ok], which is copied, freed and only
 * then judged. Error replies become CoreCallError, and messages of an unknown shape become
 * BridgeError.
 */
#include "generated_bridge/velmora_platform.h"

#include "generated_bridge/wire_value_text.h"

#include <cstring>

namespace velmora {
namespace {

// The action shown is the first element, or the whole message when it is not a list or is empty.
[[noreturn]] void unsupported(const WireValue &message) {
    const auto *l = message.get<WireList>();
    QString action = l && !l->empty() ? wireValueToText(l->front()) : wireValueToText(message);
    throw BridgeError(QStringLiteral("Unsupported message, action=%1 raw=%2").arg(action, wireValueToText(message)));
}

QString textOf(const WireValue &v) {
    if (auto *s = v.get<std::string>()) return QString::fromUtf8(s->data(), qsizetype(s->size()));
    return wireValueToText(v);
}

} // namespace

// The result points into message, which must stay alive while it is used. Null means the stream
// has ended; a value that is itself null still gives a valid pointer.
const WireValue *streamPayload(const WireValue &message) {
    const auto *l = message.get<WireList>();
    if (!l || l->empty() || !l->front().isInteger()) unsupported(message);
    switch (l->front().asInteger()) {
    case 0:
        if (l->size() < 2) unsupported(message);
        return &(*l)[1];
    case 1:
        // Trailing parts may be absent: [1, "E"] gives the code "E" with an empty text and an
        // empty variant.
        throw CoreCallError(l->size() > 1 ? textOf((*l)[1]) : QString(), l->size() > 2 ? textOf((*l)[2]) : QString(),
                            l->size() > 3 ? wireValueToVariant((*l)[3]) : QVariant());
    case 2:
        return nullptr;
    default:
        unsupported(message);
    }
}

VelmoraPlatform::VelmoraPlatform(std::unique_ptr<VelmoraWire> wire) : wire_(std::move(wire)) {}

wire_uint_8_list *VelmoraPlatform::api2wire_uint_8_list(const QByteArray &bytes) {
    auto *rec = wire_->new_uint_8_list_0(int32_t(bytes.size()));
    // Skipped when empty, because memcpy requires valid pointers even for zero bytes.
    if (!bytes.isEmpty()) std::memcpy(rec->ptr, bytes.constData(), size_t(bytes.size()));
    return rec;
}

wire_uint_8_list *VelmoraPlatform::api2wire_String(const QString &text) { return api2wire_uint_8_list(text.toUtf8()); }

// A null pointer stands for no text, while an empty text still gets a record, of length 0.
wire_uint_8_list *VelmoraPlatform::api2wire_opt_String(const std::optional<QString> &text) {
    return text ? api2wire_String(*text) : nullptr;
}

wire_uint_8_list *VelmoraPlatform::api2wire_Uuid(const QUuid &id) {
    // Straight into the record, in RFC 4122 order (data1..3 big-endian).
    auto *rec = wire_->new_uint_8_list_0(16);
    // Shifting gives the same bytes on any host: a data1 of 0x00112233 is written as 00 11 22 33.
    const uint32_t d1 = id.data1;
    const uint16_t d2 = id.data2, d3 = id.data3;
    const uint8_t head[8] = {uint8_t(d1 >> 24), uint8_t(d1 >> 16), uint8_t(d1 >> 8), uint8_t(d1),
                             uint8_t(d2 >> 8),  uint8_t(d2),       uint8_t(d3 >> 8), uint8_t(d3)};
    std::memcpy(rec->ptr, head, 8);
    // data4 is already a byte array in the right order, so it is copied unchanged.
    std::memcpy(rec->ptr + 8, id.data4, 8);
    return rec;
}

wire_StringList *VelmoraPlatform::api2wire_StringList(const QStringList &texts) {
    auto *rec = wire_->new_StringList_0(int32_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) rec->ptr[i] = api2wire_String(texts[i]);
    return rec;
}

wire_int_32_list *VelmoraPlatform::api2wire_int_32_list(const QList<int32_t> &values) {
    auto *rec = wire_->new_int_32_list_0(int32_t(values.size()));
    // memcpy counts bytes, the record counts elements: three values are 12 bytes.
    if (!values.isEmpty()) std::memcpy(rec->ptr, values.constData(), size_t(values.size()) * sizeof(int32_t));
    return rec;
}

WireValue VelmoraPlatform::readSyncRecord(WireSyncReturn record) {
    // Copy, then free exactly once, before the result or error leaves here.
    WireValue copy;
    // A failed copy is kept as text instead of leaving at once, so that the free below still runs.
    QString readError;
    try {
        copy = copyFromCore(record);
    } catch (const std::exception &e) {
        readError = QString::fromUtf8(e.what());
    }
    try {
        wire_->free_WireSyncReturn(record);
    } catch (const std::exception &e) {
        // The copy's error came first and is the one reported if the free fails as well.
        if (readError.isEmpty()) readError = QString::fromUtf8(e.what());
    }
    if (!readError.isEmpty()) throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), readError);
    const auto *l = copy.get<WireList>();
    if (!l || l->size() != 2)
        throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"),
                            QStringLiteral("malformed sync result: ") + wireValueToText(copy));
    const auto *ok = (*l)[1].get<bool>();
    // An ok that is not a boolean counts as failure, and the value is then read as the error text.
    if (!ok || !*ok) {
        const auto *text = (*l)[0].get<std::string>();
        if (!text)
            throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"),
                                QStringLiteral("sync error value is not a text: ") + wireValueToText((*l)[0]));
        throw CoreCallError(QStringLiteral("EXECUTE_SYNC"), QString::fromUtf8(text->data(), qsizetype(text->size())));
    }
    // Returned by value, since the list belongs to the local copy.
    return (*l)[0];
}

// Reads the same tags as streamPayload, but an end throws, as a single reply has no value to give
// then. The result refers into message, so awaitReply keeps the message in a local while it
// decodes.
const WireValue &VelmoraPlatform::asyncPayload(const WireValue &message) {
    const auto *l = message.get<WireList>();
    if (!l || l->empty() || !l->front().isInteger()) unsupported(message);
    switch (l->front().asInteger()) {
    case 0:
        if (l->size() < 2) unsupported(message);
        return (*l)[1];
    case 1:
        throw CoreCallError(l->size() > 1 ? textOf((*l)[1]) : QString(), l->size() > 2 ? textOf((*l)[2]) : QString(),
                            l->size() > 3 ? wireValueToVariant((*l)[3]) : QVariant());
    case 2:
        throw StreamEndedError();
    default:
        unsupported(message);
    }
}

} // namespace velmora
