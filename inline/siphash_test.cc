/*
 * Pins text_hash_hex to fixed hexadecimal outputs, for one text and for two, and checks that
 * changing a key changes the hash.
 */
#include "inline/siphash.h"

#include <gtest/gtest.h>

namespace inline_ {
namespace {

TEST(TextHash, MatchesKnownSipHash13Values) {
  EXPECT_EQ(text_hash_hex({"a"}), "719b50b9a4f0e9f3");
  EXPECT_EQ(text_hash_hex({"https://example.com/"}), "9cc8cc3c185320c2");
  EXPECT_EQ(text_hash_hex({"me", "hello"}), "e738bb0083eedf6b");
  // The keys take part.
  EXPECT_NE(siphash13("a\xFF", 1, 0), siphash13("a\xFF"));
}

}  // namespace
}  // namespace inline_
