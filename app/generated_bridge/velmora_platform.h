// The transport: argument encoders and the three call kinds.
#pragma once

#include "generated_bridge/bridge_runtime.h"
#include "generated_bridge/core_call_error.h"
#include "generated_bridge/core_stream.h"
#include "generated_bridge/core_task_meta.h"
#include "generated_bridge/velmora_wire.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

class VelmoraPlatform {
public:
    explicit VelmoraPlatform(std::unique_ptr<VelmoraWire> wire);

    VelmoraWire &wire() { return *wire_; }

    // ---- encoders: records are made by the core's constructors ----
    wire_uint_8_list *api2wire_uint_8_list(const QByteArray &bytes);
    wire_uint_8_list *api2wire_String(const QString &text);
    wire_uint_8_list *api2wire_opt_String(const std::optional<QString> &text);
    wire_uint_8_list *api2wire_Uuid(const QUuid &id);
    wire_StringList *api2wire_StringList(const QStringList &texts);
    wire_int_32_list *api2wire_int_32_list(const QList<int32_t> &values);

    template <typename T> using Decoder = T (*)(const WireValue &);
    using NativeAsyncCall = std::function<void(VelmoraWire &, int64_t port)>;
    using NativeSyncCall = std::function<WireSyncReturn(VelmoraWire &)>;

    // Calls the entry point at once; a missing symbol throws here, before any
    // task exists. The task completes with the first message on the port.
    // The call is taken as it is (not as a std::function): nothing is
    // allocated for it.
    template <typename T, typename Call>
    QCoro::Task<T> executeAsync(const CoreTaskMeta &meta, Call &&call, Decoder<T> decode) {
        auto reply = bridge::OneShotReply::open(meta.debugName);
        try {
            call(*wire_, reply->id());
        } catch (...) {
            reply->cancel();
            throw;
        }
        return awaitReply<T>(std::move(reply), decode);
    }

    template <typename T> T executeSync(const CoreTaskMeta & /*meta*/, NativeSyncCall call, Decoder<T> decode) {
        WireSyncReturn record = nullptr;
        try {
            record = call(*wire_);
        } catch (const std::exception &e) {
            throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(e.what()));
        }
        const WireValue value = readSyncRecord(record); // frees the record
        if constexpr (std::is_void_v<T>) {
            guardedDecode<T>(value, decode);
        } else {
            return guardedDecode<T>(value, decode);
        }
    }

    template <typename T>
    CoreStream<T> executeStream(const CoreTaskMeta &meta, NativeAsyncCall call, Decoder<T> decode) {
        const CoreTaskMeta *m = &meta;
        return CoreStream<T>(
            wire_.get(), m,
            [this, m] { return m->debugName + QLatin1Char('_') + QString::number(streamsOpened_[m->debugName]++); },
            std::move(call), decode);
    }

    // The value of a [0, value] reply; throws for every other message.
    static const WireValue &asyncPayload(const WireValue &message);

private:
    // Reads [value, ok] and frees the record; throws the sync errors.
    WireValue readSyncRecord(WireSyncReturn record);

    template <typename T> T guardedDecode(const WireValue &value, Decoder<T> decode) {
        try {
            return decode(value);
        } catch (const CoreCallError &) {
            throw;
        } catch (const std::exception &e) {
            throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(e.what()));
        }
    }

    template <typename T>
    static QCoro::Task<T> awaitReply(std::shared_ptr<bridge::OneShotReply> reply, Decoder<T> decode) {
        WireValue message = co_await reply->message();
        const WireValue &payload = asyncPayload(message);
        if constexpr (std::is_void_v<T>) {
            decode(payload);
            co_return;
        } else {
            co_return decode(payload);
        }
    }

    std::unique_ptr<VelmoraWire> wire_;
    QHash<QString, int> streamsOpened_;
};

} // namespace velmora
