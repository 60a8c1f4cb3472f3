// What the account server answers about address books: list pages,
// profiles, tags and edit answers, each under an HTTP status chosen by the
// first line of the input ("200", "401", ...; the rest is the body), and the
// one-document book of an older server (its "data" text). The same body is
// also read as the address-book and device-group cache files the client
// keeps between starts.
#include "fuzz_support.h"

#include "models/ab_requests.h"
#include "models/account_caches.h"
#include "models/legacy_ab.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes = fuzz::bytesOf(data, size);
    const size_t line = bytes.find('\n');
    HttpResponse response;
    response.statusCode = 200;
    std::string body = bytes;
    if (line != std::string::npos && line <= 3) {
        response.statusCode = std::atoi(bytes.substr(0, line).c_str());
        body = bytes.substr(line + 1);
    }
    response.bodyBytes = QByteArray::fromStdString(body);
    response.body = QString::fromUtf8(response.bodyBytes);
    (void)jsonDecodeActionResp(response);
    auto records = [](const OrderedJson &list, auto &&read) {
        if (!list.is_array()) return;
        for (const auto &item : list) {
            try {
                read(item);
            } catch (const PayloadTypeError &) {
            }
        }
    };
    try {
        const OrderedJson page = jsonDecodeRespMap(response);
        if (page.contains("data")) {
            records(page["data"], [](const OrderedJson &j) { (void)AbProfile::fromJson(j); });
            records(page["data"], [](const OrderedJson &j) { (void)Peer::fromJson(j); });
            if (page["data"].is_string()) {
                try {
                    const OrderedJson document = OrderedJson::parse(page["data"].get<std::string>());
                    (void)LegacyAb::decodeDocument(document, 10);
                } catch (const std::exception &) {
                }
            }
        }
    } catch (const AbRequestError &) {
    }
    try {
        records(jsonDecodeRespList(response), [](const OrderedJson &j) { (void)AbTag::fromJson(j); });
    } catch (const AbRequestError &) {
    }
    try {
        const OrderedJson cache = OrderedJson::parse(body);
        if (cache.is_object()) {
            (void)decodeAbCache(cache);
            (void)decodeGroupCache(cache);
        }
    } catch (const std::exception &) {
    }
    try {
        const OrderedJson cache = OrderedJson::parse(body);
        if (cache.is_object()) {
            (void)decodeAbCache(cache);
            (void)decodeGroupCache(cache);
        }
    } catch (const std::exception &) {
    }
    return 0;
}
