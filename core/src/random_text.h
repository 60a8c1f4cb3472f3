// Texts drawn from the kernel's random generator: passwords, ids, tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// n characters, each picked uniformly from alphabet (at most 256 distinct
// characters). The bytes come from the kernel in one request per text:
// asking the CPU's generator for every character is slow on virtual machines.
std::string randomText(size_t n, std::string_view alphabet);

} // namespace velmora::core
