/*
 * Asks the program's own permission table who may call what, mostly through one helper that
 * assumes an embedded page unless told otherwise. The tests cover granted and refused operations,
 * near misses of keys and labels, and program commands, which bypass the table. One test walks the
 * table itself, and the last one repeats a few questions through the gate.
 */
#include "config/permissions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace config {
namespace {

// Labels are written out, so a change to a window's label shows up here as a failed test.
const std::vector<std::string> kDeclared{"main", "selection-hint", "setup", "updates"};
const std::vector<std::string> kInline{"inline-ghost", "inline-debug"};

std::vector<std::string> all_windows() {
  std::vector<std::string> all = kDeclared;
  all.insert(all.end(), kInline.begin(), kInline.end());
  return all;
}

bool may(std::string_view label, std::string_view operation, bool local = true) {
  return page_may_call(page_permissions(), label, operation, local);
}

TEST(PagePermissions, WindowHideAndDragBelongToTheDeclaredWindowsOnly) {
  for (std::string_view op : {"plugin:window|hide", "plugin:window|start_dragging"}) {
    for (const std::string& label : kDeclared) EXPECT_TRUE(may(label, op)) << label << " " << op;
    // The key exists for these operations, so the refusal comes from the label comparison and not
    // from a missing key.
    for (const std::string& label : kInline) EXPECT_FALSE(may(label, op)) << label << " " << op;
  }
}

TEST(PagePermissions, TheCoreDefaultSetPassesFromAllSixWindows) {
  for (std::string_view op : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|internal_toggle_maximize",
                              "plugin:app|version", "plugin:tray|set_title", "plugin:path|join"}) {
    for (const std::string& label : all_windows()) EXPECT_TRUE(may(label, op)) << label << " " << op;
  }
}

TEST(PagePermissions, EverythingElseOfTheShellIsRefusedEverywhere) {
  for (std::string_view op : {
           "plugin:window|show", "plugin:window|close", "plugin:window|set_position", "plugin:window|set_size",
           "plugin:window|set_focus", "plugin:window|create", "plugin:webview|create_webview", "plugin:app|app_hide",
           "plugin:clipboard|write_text", "plugin:clipboard|read_text", "plugin:deep-link|get_current",
           "plugin:deep-link|register", "plugin:global-shortcut|register", "plugin:global-shortcut|unregister_all",
           "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
           "plugin:updater|download_and_install",
           // Near misses of granted keys.
           "plugin:window|hide ", "plugin:Window|hide", "plugin:window|", "plugin:"}) {
    // The near misses fail because the whole string is the key: a trailing space or a capital
    // letter makes another one. "plugin:" alone still begins with the prefix, so it is looked up
    // and refused rather than passed as a program command.
    for (const std::string& label : all_windows()) EXPECT_FALSE(may(label, op)) << label << " " << op;
  }
}

TEST(PagePermissions, WindowLabelsMatchExactly) {
  // No prefix matching, case folding or trimming applies: "main2", "Main" and "main " are all
  // different labels from "main".
  for (std::string_view label : {"main2", "mainwindow", "Main", "main ", "", "inline-ghost-2", "setup/"}) {
    EXPECT_FALSE(may(label, "plugin:event|listen")) << label;
    EXPECT_FALSE(may(label, "plugin:window|hide")) << label;
  }
}

TEST(PagePermissions, ProgramCommandsPassFromAnyEmbeddedPageAndFromNoOtherPage) {
  for (const std::string& label : all_windows()) {
    EXPECT_TRUE(may(label, "paste")) << label;
    EXPECT_TRUE(may(label, "inline_ready")) << label;  // its handler, not the table, checks the window
  }
  // The label is not read for a program command, so even an undeclared window passes.
  EXPECT_TRUE(may("unknown-window", "take_summon"));
  for (std::string_view op : {"paste", "plugin:event|listen", "plugin:window|hide"}) {
    // The false is the page's origin; it alone refuses these, as "main" may call all three from an
    // embedded page.
    EXPECT_FALSE(may("main", op, false)) << op;
  }
}

TEST(PagePermissions, TableHasTwoGrantsPerKeyExceptHideAndDrag) {
  const PermissionTable& table = page_permissions();
  // 92 core operations (8 path, 4 event, 28 window, 4 webview, 8 app, 5 image, 1 resources, 22
  // menu, 12 tray) plus hide and start_dragging.
  EXPECT_EQ(table.allowed.size(), 94u);
  for (const auto& [key, entries] : table.allowed) {
    EXPECT_TRUE(key.starts_with("plugin:") && key.find('|') != std::string::npos) << key;
    bool declared_only = key == "plugin:window|hide" || key == "plugin:window|start_dragging";
    ASSERT_EQ(entries.size(), declared_only ? 1u : 2u) << key;
    for (const PermissionEntry& entry : entries) {
      for (const std::string& label : entry.windows) EXPECT_EQ(label.find('*'), std::string::npos) << key;
    }
  }
}

TEST(PagePermissions, GateAnswersLikeTheTable) {
  shell::PermissionGate gate = permission_gate();
  EXPECT_TRUE(gate("setup", "plugin:window|hide", true));
  EXPECT_FALSE(gate("inline-debug", "plugin:window|hide", true));
  EXPECT_FALSE(gate("setup", "plugin:window|hide", false));
}

}  // namespace
}  // namespace config
