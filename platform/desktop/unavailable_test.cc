/*
 * Checks that a desktop which can do nothing still answers the tested calls with values its
 * callers read as failure, and that it can be installed as the current desktop for the length of a
 * scope.
 */
#include "platform/desktop/unavailable.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace desktop {
namespace {

const char kReason[] = "no desktop here";

TEST(UnavailableDesktop, EveryCallFailsAndTheReasonIsKept) {
  UnavailableDesktop none(kReason);
  // Calling through the base reference exercises the virtual interface that callers use.
  Desktop& d = none;
  EXPECT_EQ(d.unavailable_reason(), kReason);
  // Calls that carry an error carry the reason.
  for (auto failed : {d.clipboard_open(0).error(), d.clipboard_empty().error(), d.global_alloc(8).error(),
                      d.bit_blt(0, 0, 0, 1, 1, 0, 0, 0, 0).error()}) {
    EXPECT_EQ(failed.message, kReason);
  }
  // The others answer what their callers read as failure.
  EXPECT_EQ(d.foreground_window(), 0);
  EXPECT_FALSE(d.window_thread_process(1));
  EXPECT_FALSE(d.top_level_windows());
  // Success is a value above 32, so 32 itself still counts as failure.
  EXPECT_LE(d.shell_open(u"https://example.invalid"), 32);
  EXPECT_EQ(d.com_initialize(Apartment::MultiThreaded), ComInit::Failed);
  EXPECT_EQ(d.create_automation(), nullptr);
  EXPECT_EQ(d.send_input({}), 0u);
  EXPECT_EQ(d.set_keyboard_hook({}), 0u);
  EXPECT_EQ(d.get_screen_dc(), 0u);
  EXPECT_TRUE(d.monitors().empty());
  // Our own process stays known.
  EXPECT_EQ(d.current_process_id(), static_cast<ProcessId>(::getpid()));
}

TEST(UnavailableDesktop, IsFoundAsTheCurrentDesktop) {
  UnavailableDesktop none(kReason);
  EXPECT_EQ(try_current(), nullptr);
  {
    ScopedDesktop scope(none);
    // A fatal assertion, so current() below is not reached when nothing is installed.
    ASSERT_EQ(try_current(), &none);
    EXPECT_EQ(current().unavailable_reason(), kReason);
  }
  EXPECT_EQ(try_current(), nullptr);
}

}  // namespace
}  // namespace desktop
