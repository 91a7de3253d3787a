/*
 * Checks the record build_context() returns against values written out by hand, so a deliberate
 * change to a name, window or address must be repeated here. The tests share no state and can run
 * in any order. The version is compared with the VERSION file, found through VUVO_SOURCE_DIR or
 * else in the working directory. The updater key's test skips itself in a build without a key.
 */
#include "config/context.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/icon.h"
#include "config/plugins.h"
#include "config/windows.h"

namespace config {
namespace {

// Returns the first line without its line feed. A file that cannot be opened gives an empty
// string, not an error, so the caller has to check for that.
std::string version_file() {
  const char* root = std::getenv("VUVO_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/VERSION");
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(Context, CarriesTheIdentityAndTheVersionFile) {
  shell::Context context = build_context();
  EXPECT_EQ(context.product_name, "Vuvodidizo");
  EXPECT_EQ(context.executable_name, "Vantorelie");
  EXPECT_EQ(context.identifier, "ru.vantorelie.app");
  // Stops here when the file was not found; otherwise an empty version on both sides would pass as
  // equal.
  ASSERT_FALSE(version_file().empty());
  EXPECT_EQ(context.version, version_file());
  EXPECT_EQ(context.package.name, "Vuvodidizo");
  EXPECT_EQ(context.package.package_name, "orbelan-desktop");
  EXPECT_EQ(context.package.version, context.version);
  // Joining the three numbers must give back the whole text, so "1.4.2" passes while a version
  // with a suffix such as "1.4.2-beta" fails.
  EXPECT_EQ(std::to_string(context.package.major) + "." + std::to_string(context.package.minor) + "." +
                std::to_string(context.package.patch),
            context.version);
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_TRUE(context.package.description.empty());
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"vantorelie"});
  EXPECT_FALSE(context.app_scheme.empty());
  // The pages' scheme must differ from the deep-link scheme, so that a link opened from outside
  // cannot be taken for a page address.
  EXPECT_NE(context.app_scheme, "vantorelie");
  EXPECT_TRUE(context.dev_url.empty()) << "a release build never loads from the development server";
}

TEST(Context, ServesThePagesAndGatesThem) {
  shell::Context context = build_context();
  auto root = context.assets("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime_type, "text/html; charset=utf-8");
  // The hashes go in at the end of the directive, so this holds only while 'self' is the last
  // source of the release policy's script-src and the page has at least one hash.
  EXPECT_NE(root->csp.find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_TRUE(context.permissions("updates", "plugin:window|start_dragging", true));
  // Same command and same last argument as above; only the window label differs, so the refusal
  // must come from the label.
  EXPECT_FALSE(context.permissions("inline-ghost", "plugin:window|start_dragging", true));
}

TEST(DeclaredWindows, HaveTheirSizesFramesAndFlags) {
  // Rows are filled by position. A field added or moved here shifts the values after it, and since
  // the flags are all bool the compiler may not notice.
  struct Row {
    std::string label, title;
    double width, height;
    std::optional<double> min_width, min_height;
    bool center, resizable, decorations, transparent, shadow, always_on_top, skip_taskbar, focus,
        accept_first_mouse, hidden_title;
    std::string title_bar_style;
  };
  // An empty {} in the third and fourth numbers means no minimum size, which is different from a
  // minimum of 0.
  const Row expected[] = {
      {"main", "Vuvodidizo", 380, 160, {}, {}, false, false, false, true, false, true, true, false, false, false, "visible"},
      {"setup", "Vuvodidizo", 600, 740, 600, 600, true, true, true, false, true, false, false, false, false, false, "visible"},
      {"selection-hint", "Vuvodidizo", 128, 44, {}, {}, false, false, false, true, false, true, true, false, true, false, "visible"},
      {"updates", "Обновление Zarodezire", 480, 410, {}, {}, true, false, true, false, true, true, false, true, false, true, "overlay"},
  };
  std::vector<shell::WindowConfig> windows = build_context().windows;
  // Fatal on purpose: the loop indexes `expected` by the window's position, so a longer list would
  // read past the table. The order of the windows is checked as well.
  ASSERT_EQ(windows.size(), std::size(expected));
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const shell::WindowConfig& w = windows[i];
    const Row& r = expected[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.min_width, r.min_width);
    EXPECT_EQ(w.min_height, r.min_height);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.shadow, r.shadow);
    EXPECT_EQ(w.always_on_top, r.always_on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.focus, r.focus);
    EXPECT_EQ(w.accept_first_mouse, r.accept_first_mouse);
    EXPECT_EQ(w.hidden_title, r.hidden_title);
    EXPECT_EQ(w.title_bar_style, r.title_bar_style);
    // The same for all four: created hidden at start-up, keep their storage, capturable.
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.content_protected);
    // A failure of either combined check does not say which flag was wrong, only which window,
    // through the trace above.
    EXPECT_TRUE(w.drag_drop_enabled && w.maximizable && w.minimizable && w.closable && w.focusable &&
                w.allow_link_preview && w.general_autofill_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.visible_on_all_workspaces ||
                 w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme ||
                 w.javascript_disabled);
  }
}

TEST(UpdaterSettings, PointAtTwoManifestsOnTheServiceHosts) {
  shell::UpdaterSettings settings = build_context().updater;
  ASSERT_EQ(settings.endpoints.size(), 2u);
  EXPECT_NE(settings.endpoints[0], settings.endpoints[1]);
  for (const std::string& endpoint : settings.endpoints) {
    EXPECT_TRUE(endpoint.ends_with("/downloads/windows/latest.json")) << endpoint;
    std::string host = endpoint.substr(endpoint.find("://") + 3);
    // Cuts the path off the end by length, leaving what stood between "://" and the path.
    host.resize(host.size() - kUpdateManifestPath.size());
    EXPECT_FALSE(host.empty());
    // A port may remain, since ':' is not in the set; a path, query, fragment, user part or space
    // may not.
    EXPECT_EQ(host.find_first_of("/?#@ "), std::string::npos) << endpoint;
    // Building the address again from the bare host must give the same text, scheme included.
    EXPECT_EQ(endpoint, update_manifest_address(host));
  }
  EXPECT_EQ(settings.install_mode, "quiet");
}

// Plain http only on this machine, where the loopback stand-in answers; https everywhere else.
TEST(UpdaterSettings, ManifestsUseHttpsExceptOnALoopbackHost) {
  // The near misses matter most: "127.example" starts like a loopback address and
  // "localhost.example" like the loopback name, yet both need https. "LocalHost:1" shows that case
  // is ignored in matching but kept in the result.
  const std::pair<const char*, const char*> cases[] = {
      {"vuvo.example", "https://vuvo.example"},
      {"mirror.example:8443", "https://mirror.example:8443"},
      {"127.0.0.1:18765", "http://127.0.0.1:18765"},
      {"127.9.8.7", "http://127.9.8.7"},
      {"LocalHost:1", "http://LocalHost:1"},
      {"app.localhost", "http://app.localhost"},
      {"[::1]:18766", "http://[::1]:18766"},
      {"0.0.0.0:80", "http://0.0.0.0:80"},
      {"127.example", "https://127.example"},
      {"localhost.example", "https://localhost.example"},
      {"[::2]", "https://[::2]"},
  };
  for (const auto& [host, origin] : cases) {
    EXPECT_EQ(update_manifest_address(host), std::string(origin) + "/downloads/windows/latest.json") << host;
  }
}

TEST(UpdaterSettings, KeyIsAMinisignPublicKey) {
  shell::UpdaterSettings settings = build_context().updater;
  // No key in the build means no update verifies. A key given is the Base64 of a minisign
  // public-key file: a comment line ending in the 16-hex-digit key id, then the Base64 of "Ed",
  // the 8-byte key id and the 32-byte Ed25519 key, each line ending in a line feed.
  if (settings.public_key.empty()) GTEST_SKIP() << "built without an updater key";
  // 152 Base64 characters decode to at most 152 / 4 × 3 = 114 bytes, the size of the buffer below.
  ASSERT_EQ(settings.public_key.size(), 152u);
  std::string text(114, '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), settings.public_key.data(),
                              settings.public_key.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Padding makes the decoded text shorter than the buffer, so the unused zero bytes are cut off
  // before the line endings are examined.
  text.resize(length);
  std::size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string comment = text.substr(0, newline);
  std::string key_line = text.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with('\n'));
  key_line.pop_back();
  // 2 + 8 + 32 = 42 bytes, which Base64 writes as 42 / 3 × 4 = 56 characters with no padding.
  ASSERT_EQ(key_line.size(), 56u);
  unsigned char key[42];
  std::size_t key_length = 0;
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &key_length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(key_length, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  char id[17];
  // Bytes 2 to 9 hold the id and are printed from the last back: i = 0 writes byte 9 first, i = 7
  // writes byte 2 last. The size 3 leaves room for two digits and a terminator, which the next
  // round overwrites.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key[9 - i]);  // stored little-endian
  EXPECT_TRUE(comment.ends_with(id)) << comment << " / " << id;
}

TEST(DefaultIcon, Is32By32RgbaWithTransparentCornersAndAnOpaqueMiddle) {
  std::vector<std::uint8_t> icon = build_context().default_icon_rgba;
  ASSERT_EQ(icon.size(), 4096u);
  // Four bytes per pixel, row by row, with alpha last: (16, 2) is at (2 × 32 + 16) × 4 + 3 = 323.
  auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * kIconSize + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // Close to the top edge but away from the rounded corners. Alpha is the share of 16 samples
  // inside the square, so 255 means all of them and 0 at the corners means none.
  EXPECT_EQ(alpha(16, 2), 255);
}

}  // namespace
}  // namespace config
