#include "assistant/shortcuts.h"

namespace assistant {

// The shortcut actions arrive with the summon flow; until then a press does nothing.
void on_global_shortcut(shell::App&, const shell::Shortcut&, const shell::ShortcutEvent&) {}

}  // namespace assistant
