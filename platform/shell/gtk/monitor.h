// Monitors as the shell reports them: GDK's logical geometry turned into device pixels.
#pragma once

#include <gdk/gdk.h>

#include "platform/shell/types.h"

namespace shell::gtk {

Monitor describe_monitor(GdkMonitor* monitor);

}  // namespace shell::gtk
