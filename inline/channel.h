// The inline runtime's channel: every other thread reaches the runtime through it. A fixed ring
// of 64 messages with many senders and one receiver (the "windows-inline" thread).
//
// Sending never blocks, never allocates and never takes a lock, because the keyboard and mouse
// hook procedures send from inside the desktop's input path: a full or closed ring refuses the
// message at once. The receiver takes messages in order and empties each slot it takes, so a
// slot never keeps a payload alive. A send wakes a receiver that waits between its passes, so
// that a key, an answer or a read context is acted upon at once rather than after the pause.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <variant>

#include "platform/shell/types.h"
#include "platform/sys/clock.h"

namespace inline_ {

inline constexpr std::size_t kRuntimeChannelCapacity = 64;

namespace msg {
// A control message ({"op": …}) exactly as handed to inline_control.
struct Control {
  shell::Json op;
};
// The keyboard hook asks to accept the shown suggestion.
struct Accept {
  std::uint64_t pressed_at = 0;
  std::uint64_t generation = 0;
  std::uint16_t key = 0;
  std::uint32_t modifiers = 0;
};
struct Dismiss {};
struct EditKey {};
struct OtherKey {};
struct Click {};
// A context capture finished; its payload record belongs to the capture step.
struct ContextCaptured {
  std::string field_key;
  std::shared_ptr<const shell::Json> context;  // null: nothing captured
  std::uint64_t capture = 0;
  std::uint64_t generation = 0;
};
// The native composer's recognition answered. The answer's record belongs to the composer worker
// (a layer above this one), so it travels opaque and the loop takes it back.
struct ComposerUpdate {
  std::shared_ptr<const void> result;
};
}  // namespace msg

using InlineRuntimeMessage = std::variant<msg::Control, msg::Accept, msg::Dismiss, msg::EditKey, msg::OtherKey,
                                          msg::Click, msg::ContextCaptured, msg::ComposerUpdate>;

class RuntimeChannel {
 public:
  RuntimeChannel();
  RuntimeChannel(const RuntimeChannel&) = delete;
  RuntimeChannel& operator=(const RuntimeChannel&) = delete;

  // One attempt to queue; false (the message is dropped) when 64 are waiting or the receiver
  // has gone. Moves the message in only when it is accepted.
  bool try_send(InlineRuntimeMessage&& message) noexcept;
  // The oldest waiting message, or nothing. Receiver only.
  std::optional<InlineRuntimeMessage> try_recv();
  // Waits up to `d` on `clock` for a message, returning early when one is waiting or arrives;
  // false when `stop` is requested. With a clock other than the real one, a message already
  // waiting ends the wait at once and otherwise the clock sleeps the whole `d`. Receiver only.
  bool wait(sys::Clock& clock, sys::Duration d, std::stop_token stop);
  // The receiver has gone: every later send is refused.
  void close() noexcept;
  bool closed() const noexcept;
  // Messages waiting (a snapshot while senders are busy).
  std::size_t size() const noexcept;
  // Messages refused because the ring was full or closed.
  std::uint64_t refused() const noexcept;

 private:
  struct Slot {
    std::atomic<std::size_t> sequence;
    std::optional<InlineRuntimeMessage> value;
  };
  std::array<Slot, kRuntimeChannelCapacity> slots_;
  alignas(64) std::atomic<std::size_t> tail_{0};  // next position to claim by a sender
  alignas(64) std::atomic<std::size_t> head_{0};  // next position to take (written by the receiver)
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> refused_{0};
  // One token per accepted send (a stop request adds one): a release wakes the waiting receiver
  // with one atomic add and, only when nobody had rung since, one futex call.
  std::counting_semaphore<> wake_{0};

  static_assert(std::atomic<std::size_t>::is_always_lock_free);
  static_assert((kRuntimeChannelCapacity & (kRuntimeChannelCapacity - 1)) == 0);
};

// The process-wide sending end, filled once by the runtime's start and never emptied; null
// before. Reading it is one atomic load, safe inside a hook procedure.
RuntimeChannel* runtime_sender() noexcept;
// Fills the slot; false (and the channel is not taken) when it was already filled.
bool fill_runtime_sender(std::shared_ptr<RuntimeChannel> channel);
// Queues through runtime_sender; false when the slot is empty or the channel refused.
bool send_to_runtime(InlineRuntimeMessage&& message) noexcept;

namespace testing {
// Tests only: replaces whatever the slot holds (null empties it). Never while a runtime thread
// of the test still sends or receives.
void replace_runtime_sender(std::shared_ptr<RuntimeChannel> channel);
// Tests only: installs a fresh channel for the scope and empties the slot afterwards.
class ScopedRuntimeChannel {
 public:
  ScopedRuntimeChannel();
  ~ScopedRuntimeChannel();
  RuntimeChannel& operator*() const { return *channel_; }
  RuntimeChannel* operator->() const { return channel_.get(); }
  // The next waiting control message's JSON, skipping nothing: nothing when none is waiting or
  // the next message is of another kind.
  std::optional<shell::Json> next_control();

 private:
  std::shared_ptr<RuntimeChannel> channel_;
};
}  // namespace testing

}  // namespace inline_
