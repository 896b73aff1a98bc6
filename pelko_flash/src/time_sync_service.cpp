/*
 * Stops a named system service through the platform's service manager and waits for it to reach
 * the stopped state, polling while it is stop-pending. A missing or already stopped service counts
 * as success; access denied is also reported to the sink, and any other manager code is returned
 * unchanged.
 */
#include "time_sync_service.h"

#include <algorithm>

namespace pelko_flash {

namespace sm = platform::service_manager;

namespace {

constexpr std::uint32_t kStopWaitMs = 5000;
constexpr std::uint32_t kLongestPollMs = 1000;

void report_access_denied(MessageSink& sink) {
    sink.emit(
        "Access Denied. Administrator permissions are needed to use the selected options. "
        "Use an administrator command prompt to complete these tasks.\n");
}

}  // namespace

std::uint32_t stop_time_sync_service(Programmer& programmer, const std::string& name) {
    MessageSink& sink = programmer.sink();
    platform::clock::Clock& clock = *programmer.platform().clock;

    std::uint32_t error = 0;
    std::unique_ptr<sm::Manager> manager = programmer.platform().connect_service_manager(error);
    if (manager == nullptr)
        return error;
    // However slowly the manager answers, programming waits no longer than the stop wait with its
    // last poll, plus one request's time-out.
    manager->limit_requests(std::chrono::milliseconds(kStopWaitMs + kLongestPollMs) +
                            sm::kBusCallTimeout);

    std::unique_ptr<sm::Service> service = manager->open(name, error);
    if (service == nullptr) {
        // A service that does not exist needs no stopping, so the answer is 0.
        if (error == sm::kServiceDoesNotExist)
            return 0;
        if (error == sm::kAccessDenied) {
            report_access_denied(sink);
            return sm::kAccessDenied;
        }
        return error;
    }

    sm::Status status;
    if (std::uint32_t r = service->query(status); r != 0)
        return r;
    if (status.state == sm::State::stopped)
        return 0;

    if (status.state != sm::State::stop_pending) {
        sink.emit("Stopping %s until next reboot...\n", name.c_str());
        if (std::uint32_t stop_error = service->stop(status); stop_error != 0) {
            // A refused stop is tolerated when a fresh query shows the service stopped or stopping
            // anyway; otherwise the stop's own code is returned.
            if (service->query(status) != 0 ||
                (status.state != sm::State::stopped && status.state != sm::State::stop_pending)) {
                // A manager that grants every caller the service but refuses the stop itself
                // (systemd) says so here.
                if (stop_error == sm::kAccessDenied)
                    report_access_denied(sink);
                return stop_error;
            }
        }
    }

    std::uint32_t started = clock.milliseconds();
    while (status.state == sm::State::stop_pending &&
           clock.milliseconds() - started < kStopWaitMs) {
        // The poll interval is a tenth of the service's wait hint, kept between 100 and 1000 ms: a
        // 30000 ms hint polls every 1000 ms, a 500 ms hint every 100 ms.
        clock.sleep(std::clamp<std::uint32_t>(status.wait_hint_ms / 10, 100, kLongestPollMs));
        if (std::uint32_t r = service->query(status); r != 0)
            return r;
    }
    // A service still stop-pending after about 5 s, or in any state other than stopped, yields the
    // time-out code.
    return status.state == sm::State::stopped ? 0 : sm::kServiceRequestTimeout;
}

}  // namespace pelko_flash
