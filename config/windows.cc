/*
 * Describes the four windows declared to the shell, each with its label, title, size and
 * behaviour. The labels are the same constants the permission table is built from, so they tie a
 * window to the operations its page may call.
 */
#include "config/windows.h"

#include "config/identity.h"

namespace config {

std::vector<shell::WindowConfig> declared_windows() {
  // Everything not set here keeps the WindowConfig default, which is what all four share.
  shell::WindowConfig main;
  main.label = kMainWindow;
  main.title = kProductName;
  main.width = 380;
  main.height = 160;
  main.resizable = false;
  main.decorations = false;
  main.transparent = true;
  main.shadow = false;
  main.always_on_top = true;
  main.skip_taskbar = true;

  shell::WindowConfig setup;
  setup.label = kSetupWindow;
  setup.title = kProductName;
  setup.width = 600;
  setup.height = 740;
  // The width cannot go below its starting 600, while the height may shrink from 740 to 600.
  setup.min_width = 600;
  setup.min_height = 600;
  setup.center = true;
  setup.load_when_shown = true;

  shell::WindowConfig hint;
  // Apart from its label, this window is set like the main one except for its size and
  // accept_first_mouse.
  hint.label = kSelectionHintWindow;
  hint.title = kProductName;
  hint.width = 128;
  hint.height = 44;
  hint.resizable = false;
  hint.decorations = false;
  hint.transparent = true;
  hint.shadow = false;
  hint.always_on_top = true;
  hint.skip_taskbar = true;
  hint.accept_first_mouse = true;

  shell::WindowConfig updates;
  updates.label = kUpdatesWindow;
  updates.title = "Обновление Zarodezire";  // the product name in the genitive
  updates.width = 480;
  updates.height = 410;
  updates.center = true;
  updates.resizable = false;
  updates.always_on_top = true;
  updates.focus = true;
  updates.hidden_title = true;
  updates.title_bar_style = "overlay";
  updates.load_when_shown = true;

  return {main, setup, hint, updates};
}

}  // namespace config
