/*
 * Connects resolved services on a bounded pool of threads: add() queues each service with its
 * arrival number and starts a thread when too few are idle, run() takes services off the queue and
 * stores each Outcome under that number, and finish() closes the queue, joins the threads and
 * walks the outcomes in arrival order, keeping devices and reporting the rest. finish() must
 * follow the last add().
 */
#include "discovery/service_connector.h"

#include "client/left_out_report.h"
#include "handshake/handshake.h"
#include "util/socket_address.h"
#include "util/tcp_stream.h"

#include <algorithm>
#include <iostream>
#include <system_error>

namespace qz_sdk_client::discovery {
namespace {

using error::Error;
using Clock = std::chrono::steady_clock;

// AF_INET addresses take the IPv4 form; anything else is taken as IPv6, with the interface index
// as its scope.
util::SocketAddress socket_address(const ServiceAddress& address, std::uint16_t port) {
    if (address.family == AF_INET)
        return util::SocketAddress::ipv4(address.ipv4, port);
    return util::SocketAddress::ipv6(address.ipv6, port, address.interface_index);
}

std::string failed_line(const Error& error) {
    return "Failed to connect to device " + error.diagnostic();
}

}  // namespace

ServiceConnector::ServiceConnector(std::chrono::nanoseconds io_timeout,
                                   Clock::time_point listen_end, std::chrono::nanoseconds grace)
    : io_timeout_(io_timeout), listen_end_(listen_end), grace_(grace) {}

ServiceConnector::~ServiceConnector() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wakeup_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

void ServiceConnector::add(ResolvedService service) {
    bool more_threads = false;
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(added_++, std::move(service));
        // A thread is added only when the queue outgrows the idle threads, up to kMaxThreads; e.g.
        // with 2 idle threads and 3 queued services, a third thread starts.
        more_threads = idle_ < queue_.size() && threads_.size() < kMaxThreads;
    }
    if (more_threads) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // The threads there are take it; without any, finish() does.
        }
    }
    // Wakes one waiting thread even when no thread was added, so an idle one takes the service.
    wakeup_.notify_one();
}

void ServiceConnector::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wakeup_.wait(lock, [this] { return !queue_.empty() || closed_; });
        --idle_;
        // The queue can only be empty here once closed, so the thread exits after the queue is
        // drained.
        if (queue_.empty())
            return;
        auto [order, service] = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released during the connection so other threads and add() proceed; storing
        // by arrival number makes completion order irrelevant.
        lock.unlock();
        Outcome outcome = connect(service);
        lock.lock();
        outcomes_.emplace(order, std::move(outcome));
    }
}

ServiceConnector::Outcome ServiceConnector::connect(const ResolvedService& service) const {
    Outcome outcome;
    // The listen end, or grace after now if that is later, capped at listen end plus grace; e.g.
    // listen end 10 s, grace 150 ms: now 4 s gives 10 s, now 9.95 s gives 10.1 s, now 12 s gives
    // 10.15 s.
    const Clock::time_point end =
        std::max(listen_end_, std::min(Clock::now(), listen_end_) + grace_);
    std::optional<util::TcpStream> stream;
    util::SocketAddress used;
    for (const auto& address : service.addresses) {
        const util::SocketAddress candidate = socket_address(address, service.port);
        // One address may take the whole client time-out (a host that drops the connection
        // request), never beyond the scan's end.
        auto deadline = util::TcpStream::deadline_after(io_timeout_).value_or(end);
        deadline = std::min(deadline, end);
        std::error_code failure;
        util::TcpStream attempt = util::TcpStream::connect(candidate, failure, deadline);
        if (!failure) {
            stream = std::move(attempt);
            used = candidate;
            break;
        }
    }
    if (!stream) {
        outcome.line = failed_line(Error(Error::Kind::NetworkError));
        std::string tried;
        for (const auto& address : service.addresses)
            tried +=
                (tried.empty() ? "" : ", ") + socket_address(address, service.port).to_string();
        outcome.where = "\"" + service.instance_name + "\" (" + tried + ")";
        // The scan-ended wording is chosen only when time ran out and there was at least one
        // address to try.
        outcome.why = Clock::now() >= end && !service.addresses.empty()
                          ? "no address accepted a connection before the scan ended"
                          : "no address accepts a connection";
        return outcome;
    }
    outcome.where = "\"" + service.instance_name + "\" (" + used.to_string() + ")";
    auto device = handshake::handshake(std::move(*stream), used, io_timeout_, end);
    if (device) {
        outcome.device = std::move(device).value();
    } else if (device.error().kind() == Error::Kind::ClientSoftwareTooOldForDevice) {
        outcome.line = "Encountered a device with newer (incompatible) firmware";
        outcome.why = "newer (incompatible) firmware";
    } else {
        outcome.line = failed_line(device.error());
        outcome.why = device.error().diagnostic();
        if (Clock::now() >= end)
            outcome.why += ", its identity was not read before the scan ended";
    }
    return outcome;
}

std::vector<device::Device> ServiceConnector::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wakeup_.notify_all();
    for (auto& thread : threads_)
        thread.join();
    threads_.clear();
    // Left over only when no thread could be started.
    for (auto& [order, service] : queue_)
        outcomes_.emplace(order, connect(service));
    queue_.clear();

    std::vector<device::Device> found;
    // outcomes_ is keyed by arrival number, so this walks in the order the services were added.
    for (auto& [order, outcome] : outcomes_) {
        // A device that closed its connection or sent something unasked after its handshake
        // becomes a left-out outcome here, once every thread has finished.
        if (outcome.device && outcome.device->connection()->peer_gone_or_unasked()) {
            outcome.line = failed_line(
                Error(Error::Kind::TcpStreamReadError,
                      "The device closed its connection, or sent something unasked, after it "
                      "was connected"));
            outcome.why =
                "it went away after it was connected (closed its connection or "
                "sent something unasked); it does not answer queries";
            outcome.device.reset();
        }
        if (outcome.device) {
            found.push_back(std::move(*outcome.device));
            continue;
        }
        // One write per line, so that lines of parallel scans do not mix.
        std::cout << (outcome.line + "\n") << std::flush;
        client::report_left_out(outcome.where, outcome.why);
    }
    outcomes_.clear();
    return found;
}

}  // namespace qz_sdk_client::discovery
