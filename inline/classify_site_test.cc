// Web addresses on which inline suggestions never appear.
#include <gtest/gtest.h>

#include "inline/classify.h"

namespace inline_ {
namespace {

TEST(ExcludedSite, EveryListedDomainMatchesItselfAndItsSubdomains) {
  // Adding or removing a site means changing this count; a mismatch stops the test before the
  // loop.
  ASSERT_EQ(excluded_sites().size(), 15u);
  for (const auto& site : excluded_sites()) {
    const std::string domain(site.domain), prefix(site.path_prefix);
    EXPECT_TRUE(is_excluded_site("https://" + domain + prefix)) << domain;
    EXPECT_TRUE(is_excluded_site("https://www." + domain + prefix + "?q=1")) << domain;
    EXPECT_TRUE(is_excluded_site("http://a.b." + domain + "." + prefix)) << domain;
    // The listed name only begins this host, so it is a different domain.
    EXPECT_FALSE(is_excluded_site("https://" + domain + ".example.net" + prefix)) << domain;
  }
}

TEST(ExcludedSite, Addresses) {
  const struct {
    // A std::string, because the last case holds a zero byte: its explicit length of 20 keeps the
    // text after that byte, which a plain literal would lose.
    std::string url;
    bool expected;
  } cases[] = {
      {"https://WWW.ChatGPT.COM./c/123", true},
      {"https://chatgpt.com../", true},
      {"HTTPS://GOSUSLUGI.RU", true},
      {"https://user:pw@online.vtb.ru:443/login#top", true},
      {" https://vtb.ru/ \n", true},
      {"https://google.com/a b", true},
      {"https://chatgpt%2Ecom/", true},
      {"https:/claude.ai", true},
      {"https://notchatgpt.com/", false},
      {"https://notya.ru/", false},
      {"https://chatgpt.com.example.net/", false},
      {"https://example.com/?next=https://chatgpt.com/", false},
      {"https://yandex.ru/search?text=погода", true},
      {"https://yandex.ru/search/?text=x", true},
      {"https://yandex.ru/news/../search", true},
      {"https://yandex.ru/", false},  // the portal's start page
      {"https://yandex.ru", false},
      {"https://yandex.ru/Search", false},
      {"https://mail.yandex.ru/", false},
      {"https://ya.ru/", true},
      {"chatgpt.com", false},  // no scheme: not a URL
      {"not a url", false},
      {"", false},
      {"file:///C:/claude.ai", false},
      {std::string("https://claude.ai\0:x", 20), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded_site(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace inline_
