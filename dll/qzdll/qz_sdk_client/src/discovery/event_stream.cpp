/*
 * A mutex-guarded queue with a condition variable: push() appends and wakes one receiver, close()
 * wakes all, and receive() hands out queued events before reporting the end.
 */
#include "discovery/event_stream.h"

namespace qz_sdk_client::discovery {

void EventStream::push(ServiceEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(std::move(event));
    }
    ready_.notify_one();
}

void EventStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<ServiceEvent> EventStream::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    // Reached empty only once closed, so nullopt means the stream has ended.
    if (queue_.empty())
        return std::nullopt;
    ServiceEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

}  // namespace qz_sdk_client::discovery
