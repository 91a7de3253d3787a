// Tray icons and their menus in the in-memory shell.
#include "platform/shell/headless/core.h"

namespace shell::headless {

// Searches depth first and returns the first match, or null. The pointer leads into the menu's own
// vectors, so it is valid only until the menu changes.
MenuItemSpec* Core::find_item(std::vector<MenuItemSpec>& items, const std::string& id) {
  for (auto& item : items) {
    if (item.id == id) return &item;
    if (auto* child = find_item(item.children, id)) return child;
  }
  return nullptr;
}

// Collects every item with this id, not just the first, so that a change reaches all items sharing
// an id. The pointers go stale as soon as one of the vectors is altered.
void Core::all_items(std::vector<MenuItemSpec>& items, const std::string& id, std::vector<MenuItemSpec*>& out) {
  for (auto& item : items) {
    if (item.id == id) out.push_back(&item);
    all_items(item.children, id, out);
  }
}

// A handle that stores no tray state: each operation looks the icon up again by id under the
// core's lock. Several handles for one id therefore see the same icon, and an icon that is gone
// yields an error. The handle shares ownership of the core.
class HeadlessTray final : public Tray {
 public:
  HeadlessTray(std::shared_ptr<Core> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Status set_tooltip(const std::string& text) override {
    return change([&](TraySpec& t) { t.tooltip = text; });
  }
  Result<std::string> tooltip() override {
    std::string text;
    // Reading goes through change() as well, for its lock and its check that the icon exists.
    auto read = change([&](TraySpec& t) { text = t.tooltip; });
    if (!read) return std::unexpected(read.error());
    return text;
  }
  Status set_title(const std::string& text) override {
    return change([&](TraySpec& t) { t.title = text; });
  }
  Status set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) override {
    // Four bytes for each pixel, so a 2x2 picture needs 16. The width is widened before
    // multiplying so that large sizes do not wrap at 32 bits.
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4) {
      return std::unexpected(std::string("the picture's size does not match its pixels"));
    }
    return change([&](TraySpec& t) {
      t.icon_rgba = rgba;
      t.icon_width = width;
      t.icon_height = height;
    });
  }
  Status set_menu(const std::vector<MenuItemSpec>& menu) override {
    return change([&](TraySpec& t) { t.menu = menu; });
  }
  // Lists the top level only; the children of submenus are left out.
  Result<std::vector<std::string>> menu_item_ids() override {
    std::vector<std::string> ids;
    auto listed = change([&](TraySpec& t) {
      for (const auto& i : t.menu) ids.push_back(i.id);
    });
    if (!listed) return std::unexpected(listed.error());
    return ids;
  }
  Status insert_item(std::size_t position, const MenuItemSpec& item) override {
    bool placed = false;
    auto changed = change([&](TraySpec& t) {
      // A position equal to the size appends: a menu of three items takes 0 to 3 and refuses 4.
      // The flag is needed because change() reports only whether the icon exists.
      if (position > t.menu.size()) return;
      t.menu.insert(t.menu.begin() + static_cast<std::ptrdiff_t>(position), item);
      placed = true;
    });
    if (changed && !placed) return std::unexpected(std::string("menu position out of range"));
    return changed;
  }
  Status remove_item(const std::string& item_id) override {
    bool removed = false;
    auto changed = change([&](TraySpec& t) {
      // Removes the first match on the top level. Unlike the set_item functions it does not look
      // into submenus, so a nested id is reported as missing.
      auto it = std::find_if(t.menu.begin(), t.menu.end(), [&](const MenuItemSpec& i) { return i.id == item_id; });
      if (it == t.menu.end()) return;
      t.menu.erase(it);
      removed = true;
    });
    if (changed && !removed) return std::unexpected(std::string("no menu item " + item_id));
    return changed;
  }
  Status set_item_text(const std::string& item_id, const std::string& text) override {
    return item(item_id, [&](MenuItemSpec& i) { i.text = text; });
  }
  Status set_item_enabled(const std::string& item_id, bool enabled) override {
    return item(item_id, [&](MenuItemSpec& i) { i.enabled = enabled; });
  }
  Status set_item_checked(const std::string& item_id, bool checked) override {
    return item(item_id, [&](MenuItemSpec& i) { i.checked = checked; });
  }

 private:
  // Calls fn while the core's lock is held, so fn should only touch the icon it is given.
  template <typename Fn>
  Status change(Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    auto it = core_->trays_.find(id_);
    if (it == core_->trays_.end()) return std::unexpected(std::string("no tray icon " + id_));
    fn(it->second);
    return {};
  }
  // Like change(), but for every menu item with the id. The lock is held from the lookup to the
  // last call, which keeps the collected pointers valid.
  template <typename Fn>
  Status item(const std::string& item_id, Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    auto it = core_->trays_.find(id_);
    if (it == core_->trays_.end()) return std::unexpected(std::string("no tray icon " + id_));
    std::vector<MenuItemSpec*> found;
    Core::all_items(it->second.menu, item_id, found);
    if (found.empty()) return std::unexpected(std::string("no menu item " + item_id));
    for (auto* each : found) fn(*each);
    return {};
  }

  std::shared_ptr<Core> core_;
  std::string id_;
};

Result<std::shared_ptr<Tray>> Core::create_tray(const TraySpec& spec) {
  {
    std::lock_guard lock(mutex_);
    if (handed_over_) return std::unexpected(std::string("this instance handed over to the running one"));
    // An existing icon with the same id is replaced, and handles already given out for that id act
    // on the new one from then on.
    trays_[spec.id] = spec;
  }
  return std::shared_ptr<Tray>(std::make_shared<HeadlessTray>(shared_from_this(), spec.id));
}

// Returns null for an unknown id; otherwise a new handle each time, so compare ids and not
// pointers.
std::shared_ptr<Tray> Core::tray(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (!trays_.contains(id)) return nullptr;
  }
  return std::make_shared<HeadlessTray>(shared_from_this(), id);
}

}  // namespace shell::headless
