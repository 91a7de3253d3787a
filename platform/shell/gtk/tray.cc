/*
 * Shows an indicator icon with a menu and reports the user's choices to the backend. build writes
 * the icon to a file, creates the indicator and menu, and starts a timer that checks whether the
 * icon is shown; tear_down undoes this. The overriding setters hop to the event-loop thread
 * through on_main, which fails once the indicator is gone. Items with an id are indexed in a
 * multimap that must follow the widgets in the menu.
 */
#include "platform/shell/gtk/x11.h"

#include "platform/shell/gtk/tray.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/shell/gtk/backend.h"

namespace shell::gtk {

// Creates nothing visible: until build has run the indicator is null, and calls made through
// on_main fail.
GtkTray::GtkTray(GtkBackend& backend, TraySpec spec)
    : backend_(backend), spec_(std::move(spec)), queue_(backend.queue()) {}

GtkTray::~GtkTray() = default;

template <typename Fn>
auto GtkTray::on_main(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  // The indicator is tested inside the queued function, because tear_down may run between the call
  // and its turn. The function's result must be an expected type whose error can be made from
  // text.
  return queue_->call([this, fn = std::move(fn)]() -> R {
    if (!indicator_) return R(std::unexpect, "the tray icon has been removed");
    return fn();
  });
}

// AppIndicator takes icons by file; the picture goes to a private folder of this user.
Status GtkTray::write_icon() {
  std::vector<std::uint8_t> rgba = spec_.icon_rgba;
  std::uint32_t w = spec_.icon_width, h = spec_.icon_height;
  // The cast makes the product size_t, so large dimensions do not wrap in 32 bits. A picture that
  // is missing or has the wrong length is replaced by the 32 by 32 default.
  if (rgba.empty() || rgba.size() != static_cast<std::size_t>(w) * h * 4) {
    rgba = backend_.context().default_icon_rgba;
    w = h = 32;
  }
  // The default may be unusable too: it needs 32 * 32 * 4 = 4096 bytes. That is no error; the icon
  // path stays as it was, and build uses a stock icon name when it is empty.
  if (rgba.size() != static_cast<std::size_t>(w) * h * 4 || w == 0) return {};
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) /
                              fmt::format("{}-tray-{}", backend_.context().identifier, ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create the tray icon folder {}", dir.string()));
  }
  struct stat st {};
  // A folder that already existed is accepted only if it is a real directory owned by this user.
  // lstat does not follow a symbolic link, so a link is refused as well.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return std::unexpected(fmt::format("{} is not a folder of this user", dir.string()));
  }
  // For the id "main" the files are main-0.png, main-1.png and so on. The number advances even if
  // the save below fails.
  const std::filesystem::path file = dir / fmt::format("{}-{}.png", spec_.id, icon_generation_++);
  GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(w),
                                                static_cast<int>(h), static_cast<int>(w * 4)));
  GError* raw = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot write the tray icon: {}", error ? error->message : "?"));
  }
  // The previous file goes only after the new one is written, so a failed write leaves the current
  // icon in place.
  if (!icon_path_.empty()) ::unlink(icon_path_.c_str());
  icon_path_ = file.string();
  return {};
}

namespace {

// An icon that has not reached a notification area by then is reported as not shown. A panel
// that starts with the session may come up after the program does.
constexpr guint kShownWithinMs = 5000;

// The indicator shows itself through a StatusNotifier host when it reaches one over the session
// bus; without one it falls back to an XEmbed icon, which shows only where a system tray owns
// the screen's tray selection.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}",
                                       gdk_x11_screen_get_screen_number(gdk_screen_get_default()));
  // The selection is named after the screen, _NET_SYSTEM_TRAY_S0 for screen 0, and a running tray
  // owns it. No owner means nobody would embed the icon.
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

bool session_bus_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!bus) return false;
  // Gives up only this function's reference; the session connection is shared within the process.
  g_object_unref(bus);
  return true;
}

}  // namespace

gboolean GtkTray::on_shown_check(gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  // Cleared first: returning G_SOURCE_REMOVE ends the source, and tear_down must not then remove
  // an id that no longer exists.
  self->shown_check_ = 0;
  if (!self->indicator_) return G_SOURCE_REMOVE;
  gboolean connected = FALSE;
  g_object_get(self->indicator_.get(), "connected", &connected, nullptr);
  if (connected || xembed_tray_present()) return G_SOURCE_REMOVE;
  // The two kinds tell apart a session with a bus but nothing on it that shows the icon, and one
  // with no bus at all.
  const std::string_view kind = session_bus_present() ? tray_kind::kNoHost : tray_kind::kNoSessionBus;
  self->backend_.call_tray_handler(self->spec_.id, std::string(kind));
  return G_SOURCE_REMOVE;
}

Status GtkTray::build() {
  // The icon file comes first because the indicator is created with its path.
  if (auto ok = write_icon(); !ok) return ok;
  indicator_ = adopt(app_indicator_new(spec_.id.c_str(), icon_path_.empty() ? "application-x-executable" : icon_path_.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!indicator_) return std::unexpected(std::string("cannot create the tray icon"));
  app_indicator_set_title(indicator_.get(), spec_.tooltip.c_str());
  if (!spec_.title.empty()) app_indicator_set_label(indicator_.get(), spec_.title.c_str(), nullptr);
  // The menu is attached before the status becomes active, so the icon does not appear without
  // one.
  if (auto ok = build_menu(spec_.menu); !ok) return ok;
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  // The timer holds a raw pointer to this tray. tear_down cancels it and so must run before the
  // tray is destroyed; the defaulted destructor does not.
  shown_check_ = g_timeout_add(kShownWithinMs, on_shown_check, this);
  return {};
}

void GtkTray::tear_down() {
  if (shown_check_ != 0) g_source_remove(shown_check_);
  shown_check_ = 0;
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  // From here on_main refuses further calls, and a check that still ran would return early.
  indicator_.reset();
  items_.clear();
  if (menu_) {
    // Destroying makes GTK let go of the menu and its items; the unref then drops the reference
    // taken in build_menu.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  if (!icon_path_.empty()) ::unlink(icon_path_.c_str());
}

Status GtkTray::build_menu(const std::vector<MenuItemSpec>& menu) {
  GtkWidget* fresh = gtk_menu_new();
  // Turns the floating reference into one this object owns, which the next build_menu or tear_down
  // releases.
  g_object_ref_sink(fresh);
  std::multimap<std::string, GtkWidget*> old_items;
  // Empties the index before filling, so that it ends up with the new menu's widgets alone. The
  // old pointers are dropped without being used.
  old_items.swap(items_);
  fill(fresh, menu);
  gtk_widget_show_all(fresh);
  // The indicator is switched to the new menu before the old one is destroyed, so it never refers
  // to a dead widget.
  app_indicator_set_menu(indicator_.get(), GTK_MENU(fresh));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = fresh;
  return {};
}

GtkWidget* GtkTray::make_item(const MenuItemSpec& spec) {
  // Labels are plain text: no mnemonics, whatever the text holds.
  GtkWidget* widget = nullptr;
  switch (spec.kind) {
    case MenuItemKind::Separator:
      widget = gtk_separator_menu_item_new();
      break;
    case MenuItemKind::Check:
      widget = gtk_check_menu_item_new_with_label(spec.text.c_str());
      // Setting the mark emits "activate", so it is done before the signal is connected below;
      // building a checked item therefore does not look like a choice.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), spec.checked);
      break;
    case MenuItemKind::Submenu: {
      widget = gtk_menu_item_new_with_label(spec.text.c_str());
      GtkWidget* sub = gtk_menu_new();
      // fill and make_item call each other, once per level of nesting, so items in submenus are
      // indexed too.
      fill(sub, spec.children);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      break;
    }
    case MenuItemKind::Normal:
      widget = gtk_menu_item_new_with_label(spec.text.c_str());
      break;
  }
  gtk_widget_set_sensitive(widget, spec.enabled);
  // Separators and items without an id stay out of the index and report nothing. A submenu's entry
  // can be found by its id, but choosing it is not reported.
  if (spec.kind != MenuItemKind::Separator && !spec.id.empty()) {
    // The widget owns this copy of the id and frees it when it is destroyed.
    g_object_set_data_full(G_OBJECT(widget), "vuvo-item-id", g_strdup(spec.id.c_str()), g_free);
    if (spec.kind != MenuItemKind::Submenu) g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    items_.emplace(spec.id, widget);
  }
  return widget;
}

void GtkTray::fill(GtkWidget* menu, const std::vector<MenuItemSpec>& items) {
  for (const auto& spec : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(spec));
}

void GtkTray::on_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  if (self->updating_) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vuvo-item-id"));
  if (id) self->backend_.call_menu_handler(id);
}

Result<std::vector<GtkWidget*>> GtkTray::items(const std::string& item_id) const {
  auto [first, last] = items_.equal_range(item_id);
  if (first == last) return std::unexpected(fmt::format("no menu item with id {} in tray {}", item_id, spec_.id));
  std::vector<GtkWidget*> out;
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

Status GtkTray::activate(const std::string& item_id) {
  auto widgets = items(item_id);
  if (!widgets) return std::unexpected(widgets.error());
  // When several items share the id only the first one registered is activated, so one call
  // reports one choice.
  gtk_menu_item_activate(GTK_MENU_ITEM(widgets->front()));
  return {};
}

Status GtkTray::set_tooltip(const std::string& text) {
  return on_main([this, text]() -> Status {
    app_indicator_set_title(indicator_.get(), text.c_str());
    return {};
  });
}

Result<std::string> GtkTray::tooltip() {
  return on_main([this]() -> Result<std::string> {
    const char* title = app_indicator_get_title(indicator_.get());
    return std::string(title ? title : "");
  });
}

// The indicator's label is the text beside the icon; none at all when the text is empty.
Status GtkTray::set_title(const std::string& text) {
  return on_main([this, text]() -> Status {
    app_indicator_set_label(indicator_.get(), text.empty() ? nullptr : text.c_str(), nullptr);
    return {};
  });
}

Status GtkTray::set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  // Checked before the hop to the event loop. Unlike write_icon, which falls back to the default
  // picture, a wrong length is an error here: 16 by 16 needs exactly 1024 bytes.
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4 || width == 0) {
    return std::unexpected(std::string("the picture's size does not match its pixels"));
  }
  return on_main([this, rgba, width, height]() -> Status {
    // The picture is stored first because write_icon takes its pixels from the spec.
    spec_.icon_rgba = rgba;
    spec_.icon_width = width;
    spec_.icon_height = height;
    if (auto ok = write_icon(); !ok) return ok;
    app_indicator_set_icon_full(indicator_.get(), icon_path_.c_str(), spec_.tooltip.c_str());
    return {};
  });
}

Status GtkTray::set_menu(const std::vector<MenuItemSpec>& menu) {
  return on_main([this, menu]() -> Status { return build_menu(menu); });
}

Result<std::vector<std::string>> GtkTray::menu_item_ids() {
  return on_main([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> ids;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* it = children; it; it = it->next) {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "vuvo-item-id"));
      // Items without an id give an empty string, so an index in the result equals the item's
      // position for insert_item: "open", a separator and "quit" give "open", "", "quit". Submenu
      // contents are not listed.
      ids.emplace_back(id ? id : "");
    }
    g_list_free(children);
    return ids;
  });
}

Status GtkTray::insert_item(std::size_t position, const MenuItemSpec& item) {
  return on_main([this, position, item]() -> Status {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    const std::size_t count = g_list_length(children);
    g_list_free(children);
    // A position equal to the count appends. The test comes before make_item, since that would
    // already add the widget to the index.
    if (position > count) return std::unexpected(fmt::format("menu position {} out of range", position));
    GtkWidget* widget = make_item(item);
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), widget, static_cast<gint>(position));
    gtk_widget_show_all(widget);
    return {};
  });
}

Status GtkTray::remove_item(const std::string& item_id) {
  return on_main([this, item_id]() -> Status {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    GtkWidget* found = nullptr;
    // Looks only at the top level of the menu and takes the first match; an item inside a submenu
    // is reported as not found.
    for (GList* it = children; it && !found; it = it->next) {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "vuvo-item-id"));
      if (id && item_id == id) found = GTK_WIDGET(it->data);
    }
    g_list_free(children);
    if (!found) return std::unexpected(fmt::format("no menu item with id {} in tray {}", item_id, spec_.id));
    // Matched by widget and not by id, because other items with the same id stay in the menu. The
    // entry goes before the widget it points to is destroyed.
    std::erase_if(items_, [&](const auto& entry) { return entry.second == found; });
    gtk_widget_destroy(found);
    return {};
  });
}

Status GtkTray::set_item_text(const std::string& item_id, const std::string& text) {
  return on_main([this, item_id, text]() -> Status {
    auto widgets = items(item_id);
    if (!widgets) return std::unexpected(widgets.error());
    for (GtkWidget* widget : *widgets) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
    return {};
  });
}

Status GtkTray::set_item_enabled(const std::string& item_id, bool enabled) {
  return on_main([this, item_id, enabled]() -> Status {
    auto widgets = items(item_id);
    if (!widgets) return std::unexpected(widgets.error());
    for (GtkWidget* widget : *widgets) gtk_widget_set_sensitive(widget, enabled);
    return {};
  });
}

Status GtkTray::set_item_checked(const std::string& item_id, bool checked) {
  return on_main([this, item_id, checked]() -> Status {
    auto widgets = items(item_id);
    if (!widgets) return std::unexpected(widgets.error());
    // All items are checked before one is changed, so an id shared with a plain item leaves every
    // mark as it was.
    for (GtkWidget* widget : *widgets) {
      if (!GTK_IS_CHECK_MENU_ITEM(widget)) return std::unexpected(fmt::format("menu item {} has no check mark", item_id));
    }
    // Setting the mark emits "activate" at once, within this call, and on_activate ignores it
    // while the flag is up.
    updating_ = true;
    for (GtkWidget* widget : *widgets) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    updating_ = false;
    return {};
  });
}

}  // namespace shell::gtk
