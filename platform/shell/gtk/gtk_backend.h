// The GTK 3 + WebKitGTK backend of the shell port: the program a person runs on Linux.
//
// Every declared window is a GTK window with a web view; pages come from the context's assets
// through the app scheme with their policy as a response header; page commands arrive through
// a script message handler with a reply; the tray is an AppIndicator; global shortcuts are X11
// key grabs; single instance is a per-user Unix socket.
#pragma once

#include "platform/shell/builder.h"

namespace shell::gtk {

// Settles, for the web views and the web processes they start, how pages are drawn: in
// software, without accelerated compositing, which would keep a GL stack and a surface per view
// for pages that need neither (over a hundred megabytes and some fifty threads). A choice the
// user made in the environment is kept. Called before any thread starts: it sets the
// environment.
void prepare_process();

// Initialises GTK on the calling thread (which becomes the event-loop thread) when it builds.
BackendFactory backend_factory();

}  // namespace shell::gtk
