// Summoning the pop-up: from the hotkey, a summon link or the hint button; and the switch of
// cloud recognition that the capture reads.
#pragma once

#include <atomic>
#include <functional>

#include "platform/shell/shell.h"

namespace assistant {

// The summon worker's capture: stores a CaptureRecord in `pending_summon` and emits
// "summon-ready" to "main". Registered as managed state by the summon work; without it a summon
// captures nothing and says why on the error stream (the desktop's reason when it has one).
struct SummonWorker {
  std::function<void(shell::App&)> capture;
};

void trigger_summon(shell::App& app);

// The process-wide cloud-recognition switch.
std::atomic<bool>& cloud_ocr_enabled();
void set_cloud_ocr(shell::App& app, bool on);

}  // namespace assistant
