/*
 * Fills a Monitor from GDK's geometry and work area, multiplying both by the monitor's
 * whole-number scale factor.
 */
#include "platform/shell/gtk/monitor.h"

namespace shell::gtk {

Monitor describe_monitor(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may not know the model, and a std::string must not be built from null.
  out.name = model ? model : "";
  out.position = {area.x * scale, area.y * scale};
  // At scale 2, a width of 1920 becomes 3840.
  out.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
  out.work_position = {work.x * scale, work.y * scale};
  out.work_size = {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)};
  out.scale_factor = scale;
  return out;
}

}  // namespace shell::gtk
