#pragma once

#include "discovery/event_stream.h"
#include "discovery/service_daemon.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace discovery_lab {

// Receives a browse's events on a thread of its own until the stream ends. Shuts the daemon
// down when destroyed, so a test that stops early does not leave the thread waiting.
class EventCollector {
public:
    explicit EventCollector(qz_sdk_client::discovery::ServiceDaemon& daemon)
        : daemon_(daemon), stream_(daemon.browse("_wd-command-api._tcp.local.")), thread_([this] {
              if (!stream_)
                  return;
              while (auto event = stream_->receive()) {
                  std::lock_guard lock(mutex_);
                  events_.push_back(std::move(*event));
              }
          }) {}
    ~EventCollector() {
        daemon_.shutdown();
        join();
    }

    bool browsing() const { return stream_ != nullptr; }

    // Waits for the end of the stream (after the daemon's shutdown).
    void join() {
        if (thread_.joinable())
            thread_.join();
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
    qz_sdk_client::discovery::ServiceDaemon& daemon_;
    std::shared_ptr<qz_sdk_client::discovery::EventStream> stream_;
    mutable std::mutex mutex_;
    std::vector<qz_sdk_client::discovery::ServiceEvent> events_;
    std::thread thread_;
};

}  // namespace discovery_lab
