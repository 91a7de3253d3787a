// The GTK 3 + WebKitGTK backend of the shell port: the program a person runs on Linux.
//
// Every declared window is a GTK window with a web view; pages come from the context's assets
// through the app scheme with their policy as a response header; page commands arrive through
// a script message handler with a reply; the tray is an AppIndicator; global shortcuts are X11
// key grabs; single instance is a per-user Unix socket.
#pragma once

#include "platform/shell/builder.h"

namespace shell::gtk {

// Initialises GTK on the calling thread (which becomes the event-loop thread) when it builds.
BackendFactory backend_factory();

}  // namespace shell::gtk
