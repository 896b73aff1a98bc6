// Connecting the services a scan resolves: several at once, each bounded by the client time-out
// and all of them by the scan's end, so that silent or slow hosts cannot stretch a scan.
#pragma once

#include "device/device.h"
#include "discovery/service_event.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qz_sdk_client::discovery {

class ServiceConnector {
public:
    // More resolved services than this wait for a free thread (a hostile network may announce
    // thousands).
    static constexpr std::size_t kMaxThreads = 32;

    // Every connection and handshake ends when the scan stops listening (`listen_end`), or
    // `grace` after it started if that is later, and never later than `grace` after
    // `listen_end`, whatever `io_timeout` allows: a service resolved at the end still gets a
    // moment, a silent host met earlier holds nothing beyond the scan's duration.
    ServiceConnector(std::chrono::nanoseconds io_timeout,
                     std::chrono::steady_clock::time_point listen_end,
                     std::chrono::nanoseconds grace);
    ~ServiceConnector();
    ServiceConnector(const ServiceConnector&) = delete;
    ServiceConnector& operator=(const ServiceConnector&) = delete;

    // Starts connecting `service` (its addresses one after the other, the first that accepts
    // wins, then the handshake).
    void add(ResolvedService service);

    // Waits for every attempt, then prints the line of each device left out and reports why
    // (client::report_left_out), in the order the services were added. A device that closed its
    // connection, or sent something unasked, after its handshake is left out too: it is not
    // there any more (a device that reboots), and listing it would offer a device that cannot
    // answer. Returns the devices in the order their services were added.
    std::vector<device::Device> finish();

private:
    struct Outcome {
        std::optional<device::Device> device;
        std::string line;   // for standard output, when left out
        std::string where;  // for the left-out report
        std::string why;
    };

    void run();
    Outcome connect(const ResolvedService& service) const;

    const std::chrono::nanoseconds io_timeout_;
    const std::chrono::steady_clock::time_point listen_end_;
    const std::chrono::nanoseconds grace_;

    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::pair<std::size_t, ResolvedService>> queue_;  // guarded by mutex_
    std::map<std::size_t, Outcome> outcomes_;                    // guarded by mutex_
    std::size_t added_ = 0;                                      // guarded by mutex_
    std::size_t idle_ = 0;                                       // guarded by mutex_
    bool closed_ = false;                                        // guarded by mutex_
    std::vector<std::thread> threads_;  // touched by the adding thread and finish() only
};

}  // namespace qz_sdk_client::discovery
