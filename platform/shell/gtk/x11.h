// Xlib through GDK, included before any shell header: Xlib defines `Status` as a macro, which
// would otherwise rewrite shell::Status. Code in shell::gtk names the X window type `::Window`.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#undef Status
