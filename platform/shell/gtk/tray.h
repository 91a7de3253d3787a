// The notification-area icon: an AppIndicator with a GtkMenu built from the menu model. Menu
// activations go to the backend's menu handler with the item's id; an icon that no notification
// area shows a few seconds after it was built is reported once to the tray handler.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/gtk/handles.h"
#include "platform/shell/gtk/main_queue.h"
#include "platform/shell/shell.h"

namespace shell::gtk {

class GtkBackend;

class GtkTray final : public Tray {
 public:
  GtkTray(GtkBackend& backend, TraySpec spec);
  ~GtkTray() override;

  // Event-loop thread only.
  Status build();
  void tear_down();
  Status activate(const std::string& item_id);  // as if the user chose the item

  const std::string& id() const override { return spec_.id; }
  Status set_tooltip(const std::string& text) override;
  Result<std::string> tooltip() override;
  Status set_title(const std::string& text) override;
  Status set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) override;
  Status set_menu(const std::vector<MenuItemSpec>& menu) override;
  Result<std::vector<std::string>> menu_item_ids() override;
  Status insert_item(std::size_t position, const MenuItemSpec& item) override;
  Status remove_item(const std::string& item_id) override;
  Status set_item_text(const std::string& item_id, const std::string& text) override;
  Status set_item_enabled(const std::string& item_id, bool enabled) override;
  Status set_item_checked(const std::string& item_id, bool checked) override;

 private:
  template <typename Fn>
  auto on_main(Fn fn) -> decltype(fn());
  // Every widget with this id (several items may share one), or an error when there is none.
  Result<std::vector<GtkWidget*>> items(const std::string& item_id) const;
  GtkWidget* make_item(const MenuItemSpec& spec);
  Status build_menu(const std::vector<MenuItemSpec>& menu);
  void fill(GtkWidget* menu, const std::vector<MenuItemSpec>& items);
  Status write_icon();
  static void on_activate(GtkMenuItem* item, gpointer self);
  // Reports the icon to the tray handler when no notification area shows it.
  static gboolean on_shown_check(gpointer self);

  GtkBackend& backend_;
  TraySpec spec_;
  std::shared_ptr<MainQueue> queue_;
  // Event-loop thread only:
  GObjectPtr<AppIndicator> indicator_;
  GtkWidget* menu_ = nullptr;  // a reference of ours, sunk
  std::multimap<std::string, GtkWidget*> items_;
  bool updating_ = false;  // a check mark set by the program is no user's choice
  std::string icon_path_;
  unsigned icon_generation_ = 0;
  guint shown_check_ =
      0;  // the pending check source, 0 once it ran  // a new file per picture: the indicator caches by path
};

}  // namespace shell::gtk
