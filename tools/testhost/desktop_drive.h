// Test-only routes of the browser test host that act as the user on the simulated desktop: they
// put an application in front, press the summon hotkey through the shell's registered shortcut
// and read back what landed in the application and on the clipboard. The program has no such
// entry; the summon road itself runs unchanged.
//   POST /__test/desktop/chat  {"app", "messages": [{"role": "them" | "me", "text"}],
//                               "field": "composer" | "password", "layout": "latin" | "cyrillic",
//                               "clipboard": {"text", "image_hex"}}
//        → a messenger window of "<app>.exe" in front, its conversation in the automation tree
//          and the focused field empty; the clipboard as another application copied it.
//          Replaces the window the previous call opened.
//   POST /__test/hotkey        → the summon hotkey is pressed and released
//   POST /__test/desktop/read  → {"field": text of the window's focused field,
//                                 "clipboard": {"text": …, "image_hex": …}} (null when absent)
//   POST /__test/desktop/keys  {"keys": ["Tab" | "Right" | "Escape" | "Return", …]}
//        → the user taps each key in turn, as the keyboard sends it (not injected)
//   POST /__test/desktop/field {"text"} → the user's own edit: the chat's field now holds the text
//   POST /__test/window {"label"} → {"visible", "x", "y", "width", "height"} of the shell's window
//
// The shell and the desktop are two models here: before the hotkey, the desktop is told what
// the shell shows, so a shown and focused pop-up is the window in front as it would be on a
// real desktop.
//
// Thread-safety: the routes may run on several server threads at once; one lock orders them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/headless/headless.h"
#include "platform/shell/types.h"
#include "platform/sim/desktop.h"
#include "tools/testhost/host_server.h"

namespace testhost {

class DesktopDrive {
 public:
  // `summon_hotkey`: the shortcut the program registered to summon the pop-up, when it has one.
  DesktopDrive(std::shared_ptr<shell::headless::Harness> harness, sim::Desktop& desktop,
               std::function<std::optional<shell::Shortcut>()> summon_hotkey);

  void add_routes(HostServer& server);

  shell::Result<shell::Json> open_chat(const shell::Json& body);
  shell::Result<shell::Json> press_summon();
  shell::Json read_back();
  shell::Result<shell::Json> tap_keys(const shell::Json& body);
  shell::Result<shell::Json> edit_field(const shell::Json& body);
  shell::Result<shell::Json> window_state(const shell::Json& body);

 private:
  // The desktop's window standing for the shell's "main", made on first use.
  desktop::WindowHandle popup_window();
  void mirror_popup();

  std::shared_ptr<shell::headless::Harness> harness_;
  sim::Desktop& desktop_;
  std::function<std::optional<shell::Shortcut>()> summon_hotkey_;
  std::mutex mutex_;
  desktop::WindowHandle popup_ = 0;
  desktop::WindowHandle clip_owner_ = 0;
  desktop::ProcessId scene_pid_ = 0;  // the application the last chat call started
  std::shared_ptr<sim::Field> scene_field_;  // the focused field of that window
};

}  // namespace testhost
