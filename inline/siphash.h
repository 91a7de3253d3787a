// SipHash-1-3 (one compression round, three finalisation rounds) of a byte string, the keyed hash
// behind field keys and message revisions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inline_ {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

// The hash of texts as the program writes them: each text's bytes followed by the byte 0xFF, keys
// zero, in lower-case hexadecimal without leading zeros.
std::string text_hash_hex(std::initializer_list<std::string_view> texts);

}  // namespace inline_
