// What travels between the native composer and the threads that capture and judge a composer
// field: the field's identity, a capture request, the verdict, and the way a verdict gets back
// to the inline runtime (its event channel, reached through a process-wide slot).
//
// Thread-safety: the records are plain values; the sender slot may be set and used from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/types.h"
#include "win/field_snapshot.h"

namespace win {

// Which composer field and where it was: the identity part of a FieldSnapshot.
struct ComposerSnapshot {
  std::vector<std::int32_t> runtime_id;
  std::string field_key;
  desktop::WindowHandle window = 0;
  ScreenRect field_rect;
  ScreenRect window_rect;
  std::uint64_t generation = 0;  // the inline generation counter when the snapshot was taken
  desktop::ProcessId pid = 0;
  friend bool operator==(const ComposerSnapshot&, const ComposerSnapshot&) = default;
};

// Every field equal.
inline bool same_composer_snapshot(const ComposerSnapshot& a, const ComposerSnapshot& b) { return a == b; }

ComposerSnapshot composer_snapshot_of(const FieldSnapshot& snapshot);
// The snapshot with the identity fields filled and nothing known about its content.
FieldSnapshot field_snapshot_of(const ComposerSnapshot& snapshot);
// The candidate test of validate_composer_candidate, for an identity.
bool validate_composer_candidate(const ComposerSnapshot& snapshot);

struct ComposerRequest {
  ComposerSnapshot snapshot;
  std::uint64_t request_ms = 0;  // when the request was made (the runtime's milliseconds)
  std::uint64_t request_id = 0;
  std::uint64_t tracker_generation = 0;
  friend bool operator==(const ComposerRequest&, const ComposerRequest&) = default;
};

enum class ComposerVerdict : std::uint8_t {
  PlaceholderOnly = 0,  // exactly the host's placeholder on a plain background
  Different = 1,        // the recognised text is something else
  Undecided = 2,        // no capture, no recognition, or not clear enough
};

// The inline runtime's event message that carries an answer back.
struct ComposerResultMessage {
  ComposerRequest request;
  ComposerVerdict verdict = ComposerVerdict::Undecided;
};

// The runtime's event channel as the composer's threads see it. The runtime sets the sender
// when it starts (and may clear it with an empty function when it ends); until then every
// post is dropped. The sender must not block.
using ComposerResultSender = std::function<void(ComposerResultMessage)>;
void set_composer_result_sender(ComposerResultSender sender);
// Sends {request, verdict} when a sender is set; a sender that fails is not looked at.
void post_composer_result(const ComposerRequest& request, ComposerVerdict verdict);

}  // namespace win
