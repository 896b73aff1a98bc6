#pragma once

#include "discovery/service_event.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace qz_sdk_client::discovery {

// Where a backend delivers the events of its browse.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void push(ServiceEvent event) = 0;
};

// The events of one browse. The daemon's thread pushes, one consumer receives. After close()
// the consumer still receives every queued event, then the end of the stream.
class EventStream final : public EventSink {
public:
    void push(ServiceEvent event) override;
    void close();

    // Blocks until an event is queued or the stream has ended (nullopt).
    std::optional<ServiceEvent> receive();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ServiceEvent> queue_;
    bool closed_ = false;
};

}  // namespace qz_sdk_client::discovery
