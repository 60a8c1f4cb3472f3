// What the member service sends and what the keychain gives back: an answer
// body under each kind of path and status, Set-Cookie lines against the
// service's cookie rules, a QR attempt's phone page address, and a
// remembered sign-in record with its rows; the core's grant answers and the
// rows' lease dates and states as the dashboard reads them.
#include "fuzz_support.h"

#include "orvo/orvo_api.h"
#include "orvo/orvo_computer_cache.h"
#include "orvo/orvo_controller.h"
#include "orvo/orvo_inline_qr.h"
#include "orvo/orvo_lease.h"
#include "orvo/orvo_session_store.h"
#include "platform/json_input.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = fuzz::textOf(data, size);
    const auto requestBody = std::optional(nlohmann::ordered_json{{"state", "s"}});
    for (const char *path :
         {"/api/remote/computers", "/rebootComputer", "/api/line/qr/native-status", "/api/line/qr/native-redeem"})
        for (int status : {200, 401, 502}) try {
                (void)decodeOrvoAnswer(QString::fromLatin1(path), status, bytes, requestBody);
            } catch (const std::exception &) {
            }

    // The phone page's address of a QR attempt, as the service gives it.
    for (const char *base : {"https://member.orvo.invalid", "http://127.0.0.1:4000"})
        (void)isOrvoPhoneUrl(QString::fromLatin1(base), text);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const char *base : {"https://member.orvo.invalid", "http://127.0.0.1:4000"})
        for (bool qr : {false, true}) (void)orvoSessionCookie(QString::fromLatin1(base), bytes, qr, now);

    try {
        const auto record = parseOrvoRecord(text);
        (void)currentOrvoSession(record, QStringLiteral("https://member.orvo.invalid"), now);
        (void)rememberedOrvoList(record);
    } catch (const std::exception &) {
    }
    const auto rows = parseJsonInputOrDiscard(fuzz::bytesOf(data, size));
    if (!rows.is_discarded()) (void)orvoDisplayRows(rows, 4096);

    try {
        (void)orvoCheckedGrant(text);
    } catch (const OrvoError &) {
    }
    if (!rows.is_discarded()) {
        (void)orvoLeaseSummary(rows, now);
        (void)orvoLeaseUrgency(rows, now);
        if (rows.is_array())
            for (const auto &row : rows)
                if (row.is_object()) {
                    (void)orvoComputerIsValid(row);
                    (void)orvoComputerState(row, std::nullopt, true, {});
                    (void)orvoLeaseSummary(row.contains("expiresAt") ? row["expiresAt"] : rows, now);
                }
    }
    return 0;
}
