// Time-based one-time codes of the two-factor set-up: the six digits an
// authenticator app shows for a base32 secret (HMAC-SHA-1, 30 s steps).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// The bytes of an RFC 4648 base32 text (upper or lower case, padding and
// blanks ignored); none when it holds another character.
std::optional<std::string> base32Decode(std::string_view text);

// The six-digit code of a raw secret for the 30-second step that holds
// unixSeconds.
std::string timeCode(std::string_view secret, int64_t unixSeconds);

// Whether code is the code of the base32 secret for the step of unixSeconds
// or the one before or after it (clocks of phone and computer drift apart).
bool timeCodeMatches(std::string_view base32Secret, std::string_view code, int64_t unixSeconds);

} // namespace velmora::core
