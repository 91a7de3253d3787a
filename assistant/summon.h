// Summoning the pop-up: the trigger (from the hotkey, a summon link or the hint button), the
// capture worker that reads what the user wants help with in the application in front, the
// hand-off of its record to the pop-up, and the cloud-recognition switch the capture reads.
//
// Threads: trigger_summon runs on its caller's thread and starts the worker on an owned thread
// of its own; the worker may start one more for the screen reading. The worker is the only
// writer of the summon target (window, process, field) while it holds the operation flag.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "core/records.h"
#include "platform/shell/shell.h"

namespace assistant {

// Refuses while one of our windows is in front (asking "main" to retry its request when it is
// the pop-up) or while another operation holds the operation flag; otherwise pauses inline
// suggestions for 60 s and starts run_summon_capture.
void trigger_summon(shell::App& app);

// The worker's body: the operation flag is already set and is released when it ends.
void run_summon_capture(shell::App app);

// The selected text of the foreground window through Ctrl+C, the user's clipboard put back
// afterwards; only a copy whose clipboard owner belongs to the foreground process counts.
std::optional<std::string> copy_foreground_selection(shell::App& app);

// (app, host_app): the foreground executable's name without extension, and it lower-cased.
std::pair<std::string, std::string> foreground_app_names();

bool is_messenger_app(std::string_view name);

// Parks the record for the pop-up and tells "main" with "summon-ready".
void publish_summon(shell::App& app, CaptureRecord record);

// The process-wide cloud-recognition switch, off at start.
std::atomic<bool>& cloud_recognition_on();
void set_cloud_ocr(shell::App& app, bool on);

}  // namespace assistant
