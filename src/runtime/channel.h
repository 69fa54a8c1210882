#pragma once
// Unbounded multi-producer, single-consumer channel with close semantics:
//   - Sender is copyable; the channel closes when the last Sender is destroyed (or moved from
//     and destroyed). The Receiver then drains what is queued and afterwards sees "closed".
//   - Receiver is move-only. Once it is destroyed, send() fails with ErrorKind::Closed and the
//     item is dropped (destroyed on the sending thread); queued items are dropped with it.
//   - send() never blocks beyond a short lock, so it is safe from capture callbacks.
//
//   auto [tx, rx] = make_channel<Event>();
//   auto got = rx.receive_until(clock.now() + 500ms, clock);
//   if (got.closed()) ...; else if (got.timed_out()) ...; else use(*got);

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"
#include "runtime/clock.h"

namespace ql::runtime {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

namespace detail {
template <class T>
struct ChannelState {
    std::mutex m;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

// The outcome of a receive with a deadline: a value, a time-out, or a closed channel.
template <class T>
class Received {
public:
    static Received value(T v) { return Received(std::move(v), false); }
    static Received timeout() { return Received(std::nullopt, true); }
    static Received closed_channel() { return Received(std::nullopt, false); }

    bool has_value() const { return v_.has_value(); }
    explicit operator bool() const { return has_value(); }
    bool timed_out() const { return timed_out_; }
    bool closed() const { return !v_ && !timed_out_; }

    T& operator*() { return *v_; }
    const T& operator*() const { return *v_; }
    T* operator->() { return &*v_; }
    const T* operator->() const { return &*v_; }
    // Takes the value out (the Received then holds an empty optional).
    std::optional<T> take() { return std::exchange(v_, std::nullopt); }

private:
    Received(std::optional<T> v, bool timed_out) : v_(std::move(v)), timed_out_(timed_out) {}
    std::optional<T> v_;
    bool timed_out_ = false;
};

template <class T>
class Sender {
public:
    Sender() = default;  // an unconnected sender; send() fails
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lock(s_->m);
            ++s_->senders;
        }
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the item. Fails with Closed (dropping the item) when the receiver is gone.
    Result<void> send(T item) {
        if (!s_) return Error{ErrorKind::Closed, "send on a disconnected channel"};
        {
            std::lock_guard lock(s_->m);
            if (!s_->receiver_alive) return Error{ErrorKind::Closed, "channel receiver dropped"};
            s_->queue.push_back(std::move(item));
        }
        s_->cv.notify_one();
        return {};
    }

    // True when the receiver is gone (or this sender is unconnected).
    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lock(s_->m);
        return !s_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

    void release() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lock(s_->m);
            last = --s_->senders == 0;
        }
        if (last) s_->cv.notify_all();
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Blocks until an item arrives (returned) or every sender is gone and the queue is
    // empty (nullopt).
    std::optional<T> receive() {
        if (!s_) return std::nullopt;
        std::unique_lock lock(s_->m);
        s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop(lock);
    }

    // Like receive(), but gives up at `deadline` measured on `clock`.
    Received<T> receive_until(TimePoint deadline, const Clock& clock = system_clock()) {
        if (!s_) return Received<T>::closed_channel();
        std::unique_lock lock(s_->m);
        const bool ready = clock.wait_until(lock, s_->cv, deadline, [&] {
            return !s_->queue.empty() || s_->senders == 0;
        });
        if (!ready) return Received<T>::timeout();
        if (auto v = pop(lock)) return Received<T>::value(std::move(*v));
        return Received<T>::closed_channel();
    }

    Received<T> receive_for(Duration d, const Clock& clock = system_clock()) {
        return receive_until(clock.now() + d, clock);
    }

    // Never blocks: a value, "timed out" when nothing is queued yet, or closed.
    Received<T> try_receive() {
        if (!s_) return Received<T>::closed_channel();
        std::unique_lock lock(s_->m);
        if (auto v = pop(lock)) return Received<T>::value(std::move(*v));
        return s_->senders == 0 ? Received<T>::closed_channel() : Received<T>::timeout();
    }

    // Items queued right now.
    std::size_t size() const {
        if (!s_) return 0;
        std::lock_guard lock(s_->m);
        return s_->queue.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (s_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(s_->queue.front()));
        s_->queue.pop_front();
        return v;
    }
    void release() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_alive = false;
            dropped.swap(s_->queue);
        }
        s_.reset();
        // `dropped` is destroyed here, outside the lock.
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// The receiving end a long-lived loop owns.
template <class T>
using Inbox = Receiver<T>;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace ql::runtime
