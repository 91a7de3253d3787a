// Native overhead of the summon road on the simulated desktop, through the real dispatcher: a
// hotkey release until the record waits for the pop-up ("summon-ready") on a chat of 500
// elements read through UI Automation, and one automatic paste until its flags are free. The
// road's fixed waits (the 200 ms settle, 50 ms polls) and the application's paste run on the
// desktop's virtual clock and cost no wall time; what is measured is the program's own work
// plus the simulated automation calls it makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/test_app.h"
#include "assistant/hotkeys.h"
#include "assistant/shortcuts.h"
#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"
#include "win/field_read.h"
#include "win/uia_session.h"

namespace {

constexpr desktop::Rect kWindowRect{100, 100, 1100, 900};
constexpr desktop::Rect kFieldRect{200, 800, 1000, 850};

void wait_free(app::AppState& state) {
  while (state.summon_busy.load() || state.paste_busy.load()) std::this_thread::yield();
}

void BM_SummonChat500Elements(benchmark::State& state) {
  app::testing::TestApp t;
  sim::Desktop& d = t.desktop();
  sim::WindowSpec spec;
  spec.pid = d.start_process({.image_path = "C:\\Apps\\Telegram.exe"});
  spec.rect = kWindowRect;
  // 499 messages in a column, the newest lowest, and the composer: 500 elements.
  for (int i = 0; i < 499; ++i) {
    const int top = 120 + i;
    const int left = i % 2 == 0 ? 150 : 700;
    spec.root.children.push_back(sim::text_item("Сообщение номер " + std::to_string(i), {left, top, left + 300, top + 1}));
  }
  sim::ElementSpec composer = sim::message_composer("composer", kFieldRect, "");
  composer.focused = true;
  spec.root.children.push_back(composer);
  d.activate(d.open_window(std::move(spec)));
  const shell::Shortcut hotkey = *assistant::parse_hotkey_id("ctrl_alt_j");
  auto& app_state = t.state();
  for (auto _ : state) {
    assistant::on_global_shortcut(t.app(), hotkey, {hotkey.id(), shell::ShortcutState::Released});
    wait_free(app_state);
    auto record = app_state.pending_summon.take();
    if (!record || record->mode != "chat" || record->messages.empty()) {
      state.SkipWithError(("not read as a chat: " + (record ? record->mode : std::string("no record"))).c_str());
      return;
    }
  }
}
BENCHMARK(BM_SummonChat500Elements)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PasteIntoSelection(benchmark::State& state) {
  app::testing::TestApp t;
  sim::Desktop& d = t.desktop();
  const desktop::WindowHandle main = d.open_window(
      {.pid = d.own_pid(), .visible = false, .handle = desktop::WindowHandle(t.app().window("main")->native_handle())});
  sim::WindowSpec spec;
  spec.pid = d.start_process({.image_path = "C:\\Apps\\Notes.exe"});
  spec.rect = kWindowRect;
  sim::ElementSpec field = sim::edit_field("field", "Comment", "", kFieldRect);
  field.focused = true;
  spec.root.children.push_back(field);
  const desktop::WindowHandle window = d.open_window(std::move(spec));
  d.clipboard().copy(main, {sim::unicode_text_item("буфер пользователя")});
  const shell::Json args{{"text", "Привет, как дела?"}, {"auto", true}, {"expectedSelection", "how are you"}};
  for (auto _ : state) {
    state.PauseTiming();
    d.field("field").set_text("Hi there, how are you?");
    d.field("field").select(10, 11);
    d.activate(window);
    win::summon_target_window.store(window);
    win::remember_focused_field();
    t.state().summon_target_pid.set(win::window_process_id(window));
    d.activate(main);
    state.ResumeTiming();
    auto answer = t.call("main", "paste", args);
    wait_free(t.state());
    if (!answer || *answer != "pasted") {
      state.SkipWithError(answer ? answer->dump().c_str() : answer.error().c_str());
      return;
    }
  }
  win::summon_target_window.store(0);
}
BENCHMARK(BM_PasteIntoSelection)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
