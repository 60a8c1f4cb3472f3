// The link socket's line exchange as a sender may write it: bytes in
// pieces of any size (the first byte says how large), read as the listener
// reads them, and the line it got judged as a link.
#include "link_socket.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    velmora::core::LinkLineReader reader(8192 + 1);
    for (size_t at = 0; at < bytes.size() && reader.state() == velmora::core::LinkLineReader::State::reading;
         at += piece)
        reader.feed(bytes.substr(at, piece));
    if (reader.state() == velmora::core::LinkLineReader::State::complete)
        (void)velmora::core::linkProblem(reader.line());
    return 0;
}
