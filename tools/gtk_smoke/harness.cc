// The shared pieces of the GTK smoke's checks: see harness.h.
#include "tools/gtk_smoke/harness.h"

#include <spawn.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <thread>

#include <cairo.h>
#include <fmt/format.h>

// Gives the smoke's groups of checks their common tools: result lines, polling of pages, command
// calls, key presses, screen capture and a second launch. Page work goes through the probe, and
// the two waits ask it again every 50 ms until it agrees or time runs out. Key presses use the
// caller's display connection, while a capture opens and closes its own.
extern char** environ;

namespace smoke {

void Checks::pass(const std::string& name) { std::printf("PASS %s\n", name.c_str()), std::fflush(stdout); }

void Checks::fail(const std::string& name, const std::string& why) {
  // Never set back to false, so one failure decides the whole run's result.
  failed_ = true;
  std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
  std::fflush(stdout);
}

// Parsing both texts into nlohmann::json, which keeps object keys sorted, makes {"b":1,"a":2}
// equal {"a":2,"b":1}.
bool same(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

bool wait_in_page(const shell::App& app, const std::string& label, const std::string& body,
                  std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto got = probe::run_script(app, label, body);
    // A script error counts as "not yet" and is retried; a truthy value such as 1 does not end the
    // wait, only true does.
    if (got && *got == Json(true)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool wait_loaded(const shell::App& app, const std::string& label, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (probe::page_loaded(app, label).value_or(false)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

namespace {

// Dumped JSON serves as JavaScript literals, so quotes in a name or argument stay escaped. A
// rejected call is caught and becomes an "err" value.
std::string invoke_script(const std::string& name, const Json& args) {
  return fmt::format(
      "try {{ return {{ok: await window.__VUVO_TRANSPORT__.invoke({}, {})}}; }} catch (e) {{ return {{err: e}}; }}",
      Json(name).dump(), args.dump());
}

}  // namespace

// A script that could not run gives a third shape, {"script-error": …}, apart from a command's own
// "err".
Json invoke(const shell::App& app, const std::string& label, const std::string& name, const Json& args) {
  auto got = probe::run_script(app, label, invoke_script(name, args));
  return got ? *got : Json{{"script-error", got.error()}};
}

void press(Display* display, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
  // Released in reverse: Ctrl, Alt, S go up as S, Alt, Ctrl, so the modifiers are held until the
  // last key is up.
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
  }
  XFlush(display);
}

bool capture_screen(int x, int y, unsigned width, unsigned height, const std::filesystem::path& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // The region must lie wholly on the screen, or the X server answers with an error instead of an
  // image.
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  bool written = false;
  if (image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                          static_cast<int>(height));
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (unsigned row = 0; row < height; ++row) {
      // The stride counts bytes and may include padding, so the row offset is added before the
      // cast to 32-bit pixels.
      auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
      for (unsigned col = 0; col < width; ++col)
        line[col] = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(col), static_cast<int>(row))) &
                    0xffffffu;
    }
    // Cairo must be told of pixels written behind its back before it reads the surface again.
    cairo_surface_mark_dirty(surface);
    written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return written;
}

std::optional<pid_t> start_second(const std::string& self, const std::string& link) {
  std::vector<std::string> args{self, "--second", link};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  // The caller owns the child and must wait for it, or it stays a zombie once it ends.
  return pid;
}

}  // namespace smoke
