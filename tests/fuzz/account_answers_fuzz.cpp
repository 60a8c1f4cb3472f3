// What the account server and the core's provider sign-in send: peer, user
// and sign-in records, provider options and the provider sign-in state.
#include "fuzz_support.h"

#include "desktop/accounts/oidc_auth.h"
#include "models/account_payloads.h"

using namespace velmora;

// Each input is tried twice: as JSON through the record decoders, some of which also write the
// record back out, and as raw text through the sign-in state parser. A PayloadTypeError counts as
// a normal refusal; any other exception escapes and ends the run.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes = fuzz::bytesOf(data, size);
    const OrderedJson json = OrderedJson::parse(bytes, nullptr, false);
    if (!json.is_discarded()) {
        // Each decoder gets its own try, so one refusal does not keep the later ones from running.
        auto attempt = [](auto &&decode) {
            try {
                decode();
            } catch (const PayloadTypeError &) {
            }
        };
        attempt([&] { (void)Peer::fromJson(json).toJson(); });
        attempt([&] { (void)Peer::copy(Peer::fromJson(json)).toCustomJson(true); });
        attempt([&] { (void)PeerPayload::fromJson(json).toPeer().toGroupCacheJson(); });
        attempt([&] { (void)UserPayload::fromJson(json).toJson(); });
        attempt([&] { (void)LoginResponse::fromJson(json); });
        attempt([&] { (void)ConfigOP::fromJson(json); });
        // Indexing a const object needs the key to exist, hence both checks first.
        if (json.is_object() && json.contains("os")) (void)PeerPayload::platformOf(json["os"]);
    }
    try {
        (void)parseOidcAuthState(fuzz::textOf(data, size));
    } catch (const PayloadTypeError &) {
    }
    return 0;
}
