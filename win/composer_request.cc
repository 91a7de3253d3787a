// Composer identities and the slot through which verdicts reach the inline runtime.
#include "win/composer_request.h"

#include <mutex>

namespace win {
namespace {

struct SenderSlot {
  std::mutex mutex;
  ComposerResultSender sender;
};

SenderSlot& slot() {
  static SenderSlot s;
  return s;
}

}  // namespace

ComposerSnapshot composer_snapshot_of(const FieldSnapshot& s) {
  return {s.runtime_id, s.field_key, s.window, s.field_rect, s.window_rect, s.generation, s.pid};
}

FieldSnapshot field_snapshot_of(const ComposerSnapshot& s) {
  FieldSnapshot f;
  f.runtime_id = s.runtime_id;
  f.field_key = s.field_key;
  f.window = s.window;
  f.field_rect = s.field_rect;
  f.window_rect = s.window_rect;
  f.generation = s.generation;
  f.pid = s.pid;
  return f;
}

bool validate_composer_candidate(const ComposerSnapshot& snapshot) {
  return validate_composer_candidate(field_snapshot_of(snapshot));
}

void set_composer_result_sender(ComposerResultSender sender) {
  std::lock_guard lock(slot().mutex);
  slot().sender = std::move(sender);
}

void post_composer_result(const ComposerRequest& request, ComposerVerdict verdict) {
  ComposerResultSender sender;
  {
    std::lock_guard lock(slot().mutex);
    sender = slot().sender;
  }
  if (sender) sender({request, verdict});
}

}  // namespace win
