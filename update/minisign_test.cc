/*
 * Runs verify_package_signature over a table of signatures made on the spot with freshly built
 * keys, two of them acceptable and the rest spoiled in one respect each. The good signature is
 * also decoded, so that its text can be altered and encoded again. Every refusal must carry the
 * Signature kind, whichever check caused it.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "update/test_support.h"

namespace update {
namespace {

using testing::MinisignKey;

TEST(PackageSignatureTest, AcceptsOnlyAnUntouchedPackageSignedForItsVersion) {
  MinisignKey key, other;
  ASSERT_TRUE(key.ok() && other.ok()) << "the minisign tool is needed";
  const std::string package = "MZ installer bytes";
  const std::string good = key.sign(package, "version:1.2.3 file:setup.exe");
  const std::string legacy = key.sign(package, "version:1.2.3", true);
  // Stops here if signing failed: the search for the version in an empty text would find nothing,
  // and replace would throw.
  ASSERT_FALSE(good.empty());

  // A signature with its trusted comment changed after signing.
  std::string text;
  {
    std::string raw(good.size(), '\0');
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), good.data(), good.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // The buffer was sized for the encoded text, so it is cut to the decoded length.
    raw.resize(length);
    text = raw;
  }
  std::string tampered_comment = text;
  // Both version tokens are 13 characters long, so only the digit changes and the layout of the
  // lines stays intact.
  tampered_comment.replace(tampered_comment.find("version:1.2.3"), 13, "version:1.2.4");

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string key;
    std::string version;
    bool accepted;
  };
  // The tampered case is offered as 1.2.4, the version its altered comment names, so the version
  // check would pass and only the global signature can refuse it. The 1.2.30 case would be
  // accepted if versions were matched by prefix.
  const Case cases[] = {
      {"prehashed", package, good, key.public_key(), "1.2.3", true},
      {"legacy", package, legacy, key.public_key(), "1.2.3", true},
      {"changed package", package + "!", good, key.public_key(), "1.2.3", false},
      {"another key", package, other.sign(package, "version:1.2.3"), key.public_key(), "1.2.3", false},
      {"tampered trusted comment", package, testing::base64(tampered_comment), key.public_key(), "1.2.4", false},
      {"signed for another version", package, key.sign(package, "version:1.2.2"), key.public_key(), "1.2.3", false},
      {"version only as a prefix", package, key.sign(package, "version:1.2.30"), key.public_key(), "1.2.3", false},
      {"no version in the comment", package, key.sign(package, "timestamp:1"), key.public_key(), "1.2.3", false},
      {"not Base64", package, "@@@", key.public_key(), "1.2.3", false},
      {"truncated", package, testing::base64(text.substr(0, text.size() / 2)), key.public_key(), "1.2.3", false},
      {"no key configured", package, good, "", "1.2.3", false},
  };
  for (const auto& c : cases) {
    auto result = verify_package_signature(c.package, c.signature, c.key, c.version);
    // The case name is printed because all cases share this line.
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().kind, ErrorKind::Signature) << c.name;
    }
  }
}

}  // namespace
}  // namespace update
