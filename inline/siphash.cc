/*
 * Computes the keyed 64-bit hash and its hexadecimal form for lists of texts. Input is absorbed in
 * little-endian blocks of eight bytes, then a last block carrying the length, and three more
 * rounds finish it.
 */
#include "inline/siphash.h"

#include <bit>
#include <cstring>
#include <cstdio>

namespace inline_ {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() noexcept {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// `n` must be at most 8, since a larger one would shift past 64 bits; 0 gives 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le(p + i, 8));
  // Runs even when no bytes remain. For the two bytes 61 FF the block is 0x020000000000FF61, the
  // length on top.
  s.compress(load_le(p + i, n - i) | (static_cast<std::uint64_t>(n & 0xFF) << 56));
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string text_hash_hex(std::initializer_list<std::string_view> texts) {
  std::string bytes;
  for (auto t : texts) {
    bytes.append(t);
    // Keeps {"ab", "c"} apart from {"a", "bc"}.
    bytes.push_back('\xFF');
  }
  // Sixteen digits and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(siphash13(bytes)));
  return hex;
}

}  // namespace inline_
