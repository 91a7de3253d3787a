// Process-wide values that the keyboard and mouse hooks, the runtime loop, the ghost rendering
// and the native-composer worker share without locks. Every access is sequentially consistent.
// Hook procedures may touch these and nothing that locks or allocates, so each must be lock-free.
#pragma once

#include <atomic>
#include <cstdint>

namespace inline_ {

// A suggestion is on screen and may be accepted.
inline std::atomic<bool> suggestion_ready{false};
// Counts events that void the shown suggestion; an insertion queued under one value is valid
// only while the counter still holds it.
inline std::atomic<std::uint64_t> input_generation{0};
// End of the screenshot pause, wall-clock Unix milliseconds; 0 or a past value: no pause.
inline std::atomic<std::uint64_t> pause_until_ms{0};
// Foreground window handle of the tracked field; 0: no target.
inline std::atomic<std::uintptr_t> target_window{0};
// The keyboard hook queued an accept that the runtime has not finished.
inline std::atomic<bool> accept_in_flight{false};
// The foreground application is an agent host, whose message composer is tracked. Written by the
// composer tracker's steps on the runtime's thread, as are the two below.
inline std::atomic<bool> composer_mode{false};
// Program-clock deadline up to which the composer's suggestion may be accepted; 0: none.
inline std::atomic<std::uint64_t> composer_ready_until_ms{0};
// The input generation under which that readiness was published.
inline std::atomic<std::uint64_t> composer_ready_generation{0};
// Diagnostic counters of the keyboard hook.
inline std::atomic<std::uint64_t> accepts_queued{0};
inline std::atomic<std::uint64_t> accept_queue_failures{0};
inline std::atomic<std::uint64_t> tab_without_offer{0};
// Key tracking word of the keyboard hook.
inline std::atomic<std::uint32_t> swallowed_keys{0};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

// Milliseconds since the Unix epoch from the system's wall clock; 0 before the epoch.
std::uint64_t wall_clock_ms();
// The program's monotonic milliseconds since the first call in this process; the clock of the
// composer's accept deadline and of the key-down instants the hooks report.
std::uint64_t program_ms() noexcept;

}  // namespace inline_
