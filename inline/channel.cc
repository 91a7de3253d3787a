#include "inline/channel.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <type_traits>

#include "inline/shared.h"

namespace inline_ {

std::uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t program_ms() noexcept {
  static const auto start = std::chrono::steady_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {
constexpr std::size_t kMask = kRuntimeChannelCapacity - 1;
static_assert(std::is_nothrow_move_constructible_v<InlineRuntimeMessage>);
}  // namespace

RuntimeChannel::RuntimeChannel() {
  for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].sequence.store(i);
}

// Each slot's sequence says whose turn it is: equal to a position, the slot is free for the
// sender that claims that position; one past it, it holds that position's message for the
// receiver. A sender claims a position by advancing the tail with one compare-and-swap.
bool RuntimeChannel::try_send(InlineRuntimeMessage&& message) noexcept {
  if (closed_.load()) {
    refused_.fetch_add(1);
    return false;
  }
  std::size_t pos = tail_.load();
  for (;;) {
    Slot& slot = slots_[pos & kMask];
    std::size_t sequence = slot.sequence.load();
    auto lag = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(pos);
    if (lag == 0) {
      if (tail_.compare_exchange_weak(pos, pos + 1)) {
        slot.value.emplace(std::move(message));
        slot.sequence.store(pos + 1);
        wake_.release();
        return true;
      }
    } else if (lag < 0) {
      refused_.fetch_add(1);  // the receiver has not emptied this slot yet: the ring is full
      return false;
    } else {
      pos = tail_.load();
    }
  }
}

std::optional<InlineRuntimeMessage> RuntimeChannel::try_recv() {
  const std::size_t head = head_.load();
  Slot& slot = slots_[head & kMask];
  if (slot.sequence.load() != head + 1) return std::nullopt;
  std::optional<InlineRuntimeMessage> out(std::move(slot.value));
  slot.value.reset();
  slot.sequence.store(head + kRuntimeChannelCapacity);
  head_.store(head + 1);
  return out;
}

bool RuntimeChannel::wait(sys::Clock& clock, sys::Duration d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  // Tokens of messages that an earlier pass took already; a message sent from here on either
  // shows in the size or leaves a token for the wait below, so no wake-up is lost.
  while (wake_.try_acquire()) {
  }
  if (size() > 0) return true;
  if (&clock == &sys::real_clock()) {
    std::stop_callback on_stop(stop, [this] { wake_.release(); });
    (void)wake_.try_acquire_for(d);
  } else {
    clock.sleep_for(d);
  }
  return !stop.stop_requested();
}

std::size_t RuntimeChannel::size() const noexcept {
  std::size_t head = head_.load();
  std::size_t tail = tail_.load();
  return tail > head ? std::min(tail - head, kRuntimeChannelCapacity) : 0;
}

void RuntimeChannel::close() noexcept { closed_.store(true); }
bool RuntimeChannel::closed() const noexcept { return closed_.load(); }
std::uint64_t RuntimeChannel::refused() const noexcept { return refused_.load(); }

namespace {

std::atomic<RuntimeChannel*> sender_slot{nullptr};
static_assert(std::atomic<RuntimeChannel*>::is_always_lock_free);

// Keeps the filled channel alive for the process; only filling and the tests' replacement
// touch it, never a sender.
std::mutex owner_mutex;
std::shared_ptr<RuntimeChannel>& owner() {
  static std::shared_ptr<RuntimeChannel> channel;
  return channel;
}

}  // namespace

RuntimeChannel* runtime_sender() noexcept { return sender_slot.load(); }

bool fill_runtime_sender(std::shared_ptr<RuntimeChannel> channel) {
  std::lock_guard lock(owner_mutex);
  RuntimeChannel* expected = nullptr;
  if (!sender_slot.compare_exchange_strong(expected, channel.get())) return false;
  owner() = std::move(channel);
  return true;
}

bool send_to_runtime(InlineRuntimeMessage&& message) noexcept {
  RuntimeChannel* channel = runtime_sender();
  return channel && channel->try_send(std::move(message));
}

namespace testing {

void replace_runtime_sender(std::shared_ptr<RuntimeChannel> channel) {
  std::lock_guard lock(owner_mutex);
  sender_slot.store(channel.get());
  owner() = std::move(channel);
}

ScopedRuntimeChannel::ScopedRuntimeChannel() : channel_(std::make_shared<RuntimeChannel>()) {
  replace_runtime_sender(channel_);
}

ScopedRuntimeChannel::~ScopedRuntimeChannel() { replace_runtime_sender(nullptr); }

std::optional<shell::Json> ScopedRuntimeChannel::next_control() {
  auto message = channel_->try_recv();
  if (!message) return std::nullopt;
  if (auto* control = std::get_if<msg::Control>(&*message)) return std::move(control->op);
  return std::nullopt;
}

}  // namespace testing

}  // namespace inline_
