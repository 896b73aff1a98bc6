#pragma once

#include "discovery/event_stream.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace discovery_lab {

// Receives a browse's events on a thread of its own until the stream ends.
class EventCollector {
public:
    explicit EventCollector(std::shared_ptr<qz_sdk_client::discovery::EventStream> stream)
        : stream_(std::move(stream)), thread_([this] {
              while (auto event = stream_->receive()) {
                  std::lock_guard lock(mutex_);
                  events_.push_back(std::move(*event));
              }
          }) {}
    ~EventCollector() { join(); }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::vector<qz_sdk_client::discovery::ServiceEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The resolved services so far, in order.
    std::vector<qz_sdk_client::discovery::ResolvedService> resolved() const {
        std::vector<qz_sdk_client::discovery::ResolvedService> services;
        for (const auto& event : events()) {
            if (event.kind == qz_sdk_client::discovery::ServiceEventKind::ServiceResolved) {
                services.push_back(event.service);
            }
        }
        return services;
    }

private:
    std::shared_ptr<qz_sdk_client::discovery::EventStream> stream_;
    mutable std::mutex mutex_;
    std::vector<qz_sdk_client::discovery::ServiceEvent> events_;
    std::thread thread_;
};

}  // namespace discovery_lab
