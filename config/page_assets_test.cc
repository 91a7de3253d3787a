/*
 * Checks the embedded table and the request rules around it. The EmbeddedPages tests read the
 * generated table, compare its keys, sizes and script hashes with what decompressing the entries
 * yields, and follow requests through to the served policy and type. The PageRequests tests use a
 * small hand-made table, where the order of fallbacks and of hashes can be seen without a page
 * build. Helpers recompute a hash from the bytes and split a policy into directives, so those
 * expectations are worked out apart from the policy builder.
 */
#include "config/page_assets.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/content_policy.h"
#include "config/content_type.h"

namespace config {
namespace {

using ::testing::ElementsAreArray;

// Builds the quoted source expression a Content-Security-Policy uses for a script. The bytes are
// hashed exactly as given, so one changed byte gives another value.
std::string policy_source_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating NUL: 32 digest bytes become 44 characters, so the
  // buffer holds 45.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// "a b; c d" → {"a b", "c d"}, each trimmed.
std::vector<std::string> directives(std::string_view policy) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With no further ";" the end is the policy's size and start becomes size + 1, which ends the
  // loop.
  while (start <= policy.size()) {
    std::size_t end = std::min(policy.find(';', start), policy.size());
    std::string part(policy.substr(start, end - start));
    // On a part made of blanks only, find_first_not_of gives npos and this clears it; the next
    // line then erases from npos + 1, which is 0, and the empty part is dropped.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::string directive(std::string_view policy, std::string_view name) {
  for (const std::string& d : directives(policy)) {
    // The space after the name keeps "script-src" from matching "script-src-elem".
    if (d.starts_with(std::string(name) + " ")) return d.substr(name.size() + 1);
  }
  return "<missing>";
}

const PageAssetTable& table() { return embedded_page_assets(); }

TEST(EmbeddedPages, HoldOneSortedEntryPerFileWithTheFontAndItsLicences) {
  std::vector<std::string> keys, html;
  for (const PageAsset& asset : table().entries) {
    keys.emplace_back(asset.key);
    if (lower(asset.key).ends_with(".html")) html.emplace_back(asset.key);
    EXPECT_TRUE(asset.key.starts_with("/")) << asset.key;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Equal keys are neighbours in a sorted list, so one pass over adjacent pairs finds a duplicate.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_THAT(html, ElementsAreArray({"/index.html"}));
  EXPECT_NE(find_page_asset(table(), "/licenses/OpenSans-LICENSE.txt"), nullptr);
  EXPECT_NE(find_page_asset(table(), "/licenses/OpenSans-NOTICE.txt"), nullptr);
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                          [](const std::string& k) { return std::regex_match(k, std::regex("/assets/OpenSans-Regular-[^/]+\\.ttf")); }),
            1);
  for (const PageAsset& asset : table().entries) {
    EXPECT_EQ(decompress_page_asset(asset).size(), asset.size) << asset.key;
  }
}

TEST(EmbeddedPages, PageEntryLoadsOneExternalModuleScriptAndNothingInline) {
  std::string html = decompress_page_asset(*find_page_asset(table(), "/index.html"));
  EXPECT_NE(html.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
  EXPECT_NE(html.find("<title>Vuvodidizo</title>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(html, std::regex("<body>\\s*<div id=\"root\"></div>\\s*</body>")));
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("style="), std::string::npos);

  std::regex script_tag("<script\\b[^>]*>");
  std::vector<std::string> scripts;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator(); ++it) {
    scripts.push_back(it->str());
  }
  ASSERT_EQ(scripts.size(), 1u) << html;
  std::smatch src;
  // src refers into scripts[0] rather than copying it, so that string must outlive the match.
  ASSERT_TRUE(std::regex_search(scripts[0], src, std::regex("src=\"(/assets/index-[^\"]+\\.js)\""))) << scripts[0];
  EXPECT_NE(scripts[0].find("type=\"module\""), std::string::npos);
  EXPECT_NE(scripts[0].find("crossorigin"), std::string::npos);
  EXPECT_NE(find_page_asset(table(), src[1].str()), nullptr) << src[1];
}

TEST(EmbeddedPages, EveryScriptIsHashedInCaselessKeyOrderAndEachHashVerifies) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_EQ(sodium_init() < 0, false);
  std::vector<const PageAsset*> scripts;
  for (const PageAsset& asset : table().entries) {
    if (is_script(asset.key)) scripts.push_back(&asset);
  }
  ASSERT_FALSE(scripts.empty());
  // script_hashes carries no keys, so a hash is tied to its script by position alone, and this
  // sort repeats the caseless order the table promises. The entries themselves are in byte order,
  // where "/assets/Z.js" comes before "/assets/a.js".
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const PageAsset* a, const PageAsset* b) { return lower(a->key) < lower(b->key); });
  ASSERT_EQ(table().script_hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::string body = decompress_page_asset(*scripts[i]);
    // 8 characters of "'sha256-", 44 of Base64 and the closing quote make 53.
    EXPECT_EQ(table().script_hashes[i].size(), 53u);
    EXPECT_EQ(table().script_hashes[i], policy_source_hash(body)) << scripts[i]->key;
    body[body.size() / 2] ^= 1;
    EXPECT_NE(table().script_hashes[i], policy_source_hash(body)) << "a changed script must not keep its hash";
  }
}

TEST(EmbeddedPages, PagePolicyIsTheReleasePolicyWithEveryScriptHashInScriptSrc) {
  auto page = serve_page_request(table(), "/index.html");
  ASSERT_TRUE(page);
  // The expected value keeps the table's order of hashes, since the directive is compared as one
  // string.
  std::string expected_scripts = "'self'";
  for (std::string_view hash : table().script_hashes) (expected_scripts += ' ') += hash;
  EXPECT_EQ(directive(page->csp, "script-src"), expected_scripts);
  EXPECT_EQ(directive(page->csp, "style-src"), "'self' 'unsafe-inline'");

  std::string without_hashes = page->csp;
  // Takes out each hash with the space before it, hence size + 1. A hash missing from the policy
  // makes find return npos, and erase then throws.
  for (std::string_view hash : table().script_hashes) without_hashes.erase(without_hashes.find(" " + std::string(hash)), hash.size() + 1);
  EXPECT_EQ(without_hashes, release_policy());
}

TEST(EmbeddedPages, RequestsFindTheirEntryAndEverythingElseGetsThePageEntry) {
  std::string script, script_escaped;
  for (const PageAsset& asset : table().entries) {
    if (is_script(asset.key)) script = asset.key;
  }
  script_escaped = script;
  script_escaped.replace(script_escaped.find('/', 1), 1, "%2F");  // "/assets%2Fx.js"
  // Each path is paired with the key that must answer it. "/assets/missing.js" gets the page entry
  // instead of an error, and in "OpenSans%2-LICENSE.txt" the "-" is no hex digit, so the escape
  // stays as text and matches no file.
  struct Case {
    std::string path;
    std::string key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/assets/", "/index.html"},
      {"/some/route?tab=1", "/index.html"},
      {script, script},
      {script + "/", script},
      {script + "?v=2", script},
      {script.substr(1), script},
      {script_escaped, script},
      {"/licenses/OpenSans%2DLICENSE.txt", "/licenses/OpenSans-LICENSE.txt"},
      {"/licenses/OpenSans%2dNOTICE.txt", "/licenses/OpenSans-NOTICE.txt"},
      {"/licenses/OpenSans%2-LICENSE.txt", "/index.html"},
  };
  for (const Case& c : cases) {
    const PageAsset* asset = resolve_page_request(table(), c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    auto served = serve_page_request(table(), c.path);
    ASSERT_TRUE(served);
    // The policy is a second sign of which entry answered: only "/index.html" is expected to have
    // one.
    EXPECT_EQ(served->csp.empty(), c.key != "/index.html") << c.path;
  }
}

TEST(EmbeddedPages, OnlyTheHtmlEntryCarriesAPolicyAndEachAssetHasItsType) {
  for (const PageAsset& asset : table().entries) {
    auto served = serve_page_request(table(), asset.key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->csp.empty(), asset.key != "/index.html") << asset.key;
    EXPECT_NE(served->mime_type, "application/octet-stream") << asset.key;
  }
  EXPECT_EQ(serve_page_request(table(), "/licenses/OpenSans-LICENSE.txt")->mime_type, "text/plain; charset=utf-8");
}

// A small table of its own shows the order of the fallbacks.
constexpr PageAsset kFixture[] = {
    {"/a", "", 0},       {"/a.html", "", 0},          {"/docs.html", "", 0},
    {"/docs/index.html", "", 0}, {"/guide/index.html", "", 0}, {"/index.html", "", 0},
};
constexpr std::string_view kFixtureHashes[] = {"'sha256-A'", "'sha256-B'"};
constexpr std::string_view kDocsHashes[] = {"'sha256-inline'"};
constexpr PageHashes kFixturePages[] = {{"/docs.html", kDocsHashes}, {"/index.html", {}}};
// The entries keep the sort rule the lookup needs: "." is 0x2E and "/" is 0x2F, so "/docs.html"
// comes before "/docs/index.html". Their bodies are empty, so the table serves for lookups and
// policies, not for decompression.
constexpr PageAssetTable kFixtureTable{kFixture, kFixtureHashes, kFixturePages};

TEST(PageRequests, TryTheKeyThenHtmlThenFolderIndexThenThePageEntry) {
  EXPECT_EQ(resolve_page_request(kFixtureTable, "/a")->key, "/a");
  EXPECT_EQ(resolve_page_request(kFixtureTable, "/docs")->key, "/docs.html");
  // The trailing slash is dropped before the lookup, so the ".html" file still wins over the
  // folder's index.
  EXPECT_EQ(resolve_page_request(kFixtureTable, "/docs/")->key, "/docs.html");
  EXPECT_EQ(resolve_page_request(kFixtureTable, "/guide")->key, "/guide/index.html");
  EXPECT_EQ(resolve_page_request(kFixtureTable, "/nothing")->key, "/index.html");

  constexpr PageAsset kNoEntry[] = {{"/a", "", 0}};
  // Without "/index.html" in the table even the last fallback finds nothing.
  EXPECT_EQ(resolve_page_request(PageAssetTable{kNoEntry, {}, {}}, "/b"), nullptr);
}

TEST(PageRequests, PageHashesFollowTheGlobalOnesOnlyForTheirPage) {
  EXPECT_EQ(directive(page_policy(kFixtureTable, "/docs.html"), "script-src"),
            "'self' 'sha256-A' 'sha256-B' 'sha256-inline'");
  // A page with no hashes of its own adds nothing after the global ones.
  EXPECT_EQ(directive(page_policy(kFixtureTable, "/index.html"), "script-src"), "'self' 'sha256-A' 'sha256-B'");
}

TEST(ContentType, ComesFromTheExtensionElseFromTheBytesButNeverMakesHtml) {
  struct Case {
    std::string_view key;
    std::string_view body;
    std::string_view type;
  } cases[] = {
      {"/index.html", "", "text/html; charset=utf-8"},
      {"/assets/pdf.worker.min-x.mjs", "", "text/javascript; charset=utf-8"},
      {"/assets/OpenSans-Regular-x.ttf", "", "font/ttf"},
      {"/assets/onboarding-user-x.png", "", "image/png"},
      {"/assets/onboarding-avatar-x.jpg", "", "image/jpeg"},
      {"/assets/picture", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/assets.d/blob", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/assets/page.htm", "<!doctype html><script>x</script>", "application/octet-stream"},
      {"/assets/unknown.bin", "", "application/octet-stream"},
  };
  // The dot in "/assets.d/blob" belongs to the folder, so the bytes must decide: FF D8 FF begins a
  // JPEG. The ".htm" body starts like HTML, yet the generic type is expected, so bytes alone must
  // not turn a file into a page.
  for (const Case& c : cases) EXPECT_EQ(content_type(c.key, c.body), c.type) << c.key;
}

}  // namespace
}  // namespace config
