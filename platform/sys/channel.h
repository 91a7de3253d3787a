// A bounded multi-producer channel between threads (control messages, probe events).
//
// Thread-safety: every member may be called from any thread. A closed channel refuses new
// messages; messages already queued can still be received.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace sys {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues without waiting; false when the channel is full or closed (the value is dropped).
  bool try_send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(value));
    }
    readable_.notify_one();
    return true;
  }

  // Waits while the channel is full; false when it is (or becomes) closed.
  bool send(T value) {
    {
      std::unique_lock lock(mutex_);
      writable_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    readable_.notify_one();
    return true;
  }

  std::optional<T> try_recv() {
    std::optional<T> out;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return std::nullopt;
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    writable_.notify_one();
    return out;
  }

  // Waits for a message; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::optional<T> out;
    {
      std::unique_lock lock(mutex_);
      readable_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return std::nullopt;
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    writable_.notify_one();
    return out;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    readable_.notify_all();
    writable_.notify_all();
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace sys
