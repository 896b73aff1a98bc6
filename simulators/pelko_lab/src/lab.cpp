/*
 * Publishes every configured simulated device as two Unix stream sockets in one folder, an info
 * socket and a programming socket, next to a service_manager.ini written from the service
 * settings. One acceptor thread polls all listening sockets plus an eventfd. Each accepted open
 * first gets a four-byte status word; if that word is zero, the open also gets its own thread.
 * That thread reads framed requests, passes them to the device's DeviceModel under mutex_,
 * optionally records them and writes the reply back. Lab only forwards to Server, whose destructor
 * stops the acceptor first, then shuts down and joins the connection threads, then removes the
 * files.
 */
#include "pelko_lab/lab.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "device_model.h"
#include "pelko_driver/socket_wire.h"

namespace pelko_lab {
namespace {

using namespace platform::pelko_driver::socket_wire;

int listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path of exactly sizeof sun_path
    // bytes is rejected too.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // Non-blocking, so accept4 after poll returns at once instead of waiting when the pending
    // connection is already gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        // The errno text is taken before close, which could overwrite errno.
        std::string reason = std::generic_category().message(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot serve " + path + ": " + reason);
    }
    return fd;
}

void write_service_file(const std::string& path, const ServiceConfig& service) {
    std::ofstream out(path, std::ios::trunc);
    out << '[' << service.name << "]\n"
        << "State=" << service.state << '\n'
        << "Access=" << service.access << '\n'
        << "OnStop=" << service.on_stop << '\n'
        << "StopError=" << service.stop_error << '\n'
        << "PendingQueries=" << service.pending_queries << '\n'
        << "WaitHint=" << service.wait_hint << '\n';
    // The stream state is checked once after all writes, since a failed stream ignores further
    // output.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

class Lab::Server {
public:
    Server(std::string dir, LabConfig config, Options options) : options_(options) {
        // An empty folder means the working folder, and the trailing slash lets file names be
        // appended directly: "lab" becomes "lab/", and card 0 of driver "x" gets the info socket
        // "lab/x0.info".
        if (dir.empty())
            dir = ".";
        if (dir.back() != '/')
            dir.push_back('/');
        dir_ = std::move(dir);
        std::filesystem::create_directories(dir_);
        service_file_ = dir_ + "service_manager.ini";
        write_service_file(service_file_, config.service);

        // The destructor writes to this eventfd so that the acceptor's poll wakes up and returns.
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        try {
            for (DeviceConfig& device_config : config.devices) {
                auto device = std::make_unique<Device>(std::move(device_config));
                const DeviceConfig& c = device->model.config();
                std::string base = dir_ + c.driver + std::to_string(c.card) + ".";
                // paths[0] is the info socket and paths[1] the programming one, so the Listener
                // for index 1 alone has programming set.
                device->paths = {base + "info", base + std::string(programming_suffix(c.driver))};
                for (std::size_t i = 0; i < 2; ++i) {
                    listeners_.push_back(
                        Listener{listen_at(device->paths[i]), device.get(), i == 1});
                }
                // Devices are held by unique_ptr so the Device* kept in each Listener and captured
                // by connection threads stays valid while devices_ grows.
                devices_.push_back(std::move(device));
            }
        } catch (...) {
            // A failing listen_at leaves earlier sockets open; they are closed and their files
            // unlinked before the exception goes on.
            close_listeners();
            throw;
        }
        // Started last, once listeners_ and devices_ are final, because accept_loop reads both
        // without a lock.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~Server() {
        // Writing to the eventfd makes it readable, which ends accept_loop; the acceptor is joined
        // before connections_ is touched so no connection can be added meanwhile.
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stop_fd_, &one, sizeof one);
        acceptor_.join();
        {
            std::lock_guard lock(connections_mutex_);
            // shutdown makes the recv or send a connection thread is blocked in return, so serve
            // leaves its loop and the join below finishes; each fd is closed only after its thread
            // is joined.
            for (Connection& connection : connections_)
                ::shutdown(connection.fd, SHUT_RDWR);
        }
        for (Connection& connection : connections_) {
            connection.thread.join();
            ::close(connection.fd);
        }
        close_listeners();
        ::close(stop_fd_);
        ::unlink(service_file_.c_str());
    }

    const std::string& dir() const { return dir_; }
    std::size_t device_count() const { return devices_.size(); }

    std::vector<RecordedRequest> requests(std::string_view driver, int card) const {
        std::lock_guard lock(mutex_);
        // Copies the records under mutex_ because connection threads append to them; an unknown
        // driver and card throws std::out_of_range.
        return find(driver, card).requests;
    }

    DeviceReport report(std::string_view driver, int card) const {
        std::lock_guard lock(mutex_);
        const Device& device = find(driver, card);
        // open_now is added to the model's report because only Server counts open connections.
        DeviceReport report = device.model.report();
        report.open_now = device.open_now;
        return report;
    }

    void clear_requests() {
        std::lock_guard lock(mutex_);
        for (auto& device : devices_)
            device->requests.clear();
    }

private:
    // All fields except paths are guarded by mutex_; requests grows only while record_requests is
    // on.
    struct Device {
        explicit Device(DeviceConfig config) : model(std::move(config)) {}
        DeviceModel model;
        std::vector<std::string> paths;
        std::vector<RecordedRequest> requests;
        int open_now = 0;
    };
    struct Listener {
        int fd;
        Device* device;
        bool programming;
    };
    // Kept in a std::list so the reference a connection thread captures stays valid while other
    // entries are added or erased; the thread sets done last so reap_finished can join it without
    // waiting.
    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    const Device& find(std::string_view driver, int card) const {
        for (const auto& device : devices_) {
            if (device->model.config().driver == driver && device->model.config().card == card)
                return *device;
        }
        throw std::out_of_range("the lab has no card " + std::to_string(card) + " of driver " +
                                std::string(driver));
    }

    void close_listeners() {
        for (Listener& listener : listeners_)
            ::close(listener.fd);
        listeners_.clear();
        for (auto& device : devices_) {
            for (const std::string& path : device->paths)
                ::unlink(path.c_str());
        }
    }

    void accept_loop() {
        // fds[0] is the eventfd and fds[i + 1] belongs to listeners_[i].
        std::vector<pollfd> fds(listeners_.size() + 1);
        fds[0] = {stop_fd_, POLLIN, 0};
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            fds[i + 1] = {listeners_[i].fd, POLLIN, 0};
        while (true) {
            // Waits without timeout; an interrupting signal only restarts poll, while any other
            // poll error ends the loop like a stop request.
            int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds[0].revents & POLLIN))
                return;
            // Finished connections are joined and closed only when the acceptor wakes, so a closed
            // connection keeps its entry until the next open or stop.
            reap_finished();
            for (std::size_t i = 0; i < listeners_.size(); ++i) {
                if (fds[i + 1].revents & POLLIN)
                    accept_one(listeners_[i]);
            }
        }
    }

    void accept_one(const Listener& listener) {
        // The accepted socket is blocking, since only SOCK_CLOEXEC is passed; a failed accept,
        // such as EAGAIN on the non-blocking listener, is ignored.
        int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Device& device = *listener.device;
        std::uint32_t status = 0;
        {
            std::lock_guard lock(mutex_);
            const Faults& faults = device.model.config().faults;
            // The first matching rule decides: a vanished device gives ENODEV, then a configured
            // open_error, then EBUSY when refuse_second_open is set and the card already has an
            // open connection.
            if (device.model.report().vanished)
                status = ENODEV;
            else if (faults.open_error != 0)
                status = static_cast<std::uint32_t>(faults.open_error);
            else if (faults.refuse_second_open && device.open_now > 0)
                status = EBUSY;
            // The open is counted inside the same lock as the checks, so two simultaneous opens
            // cannot both pass refuse_second_open.
            if (status == 0) {
                ++device.open_now;
                ++device.model.report().opens;
            }
        }
        std::uint8_t word[4];
        put_u32(word, status);
        // A refused open is closed right after its status word; a successful open whose word
        // cannot be sent gives back its open_now count but keeps its opens count.
        if (!send_all(fd, word, sizeof word) || status != 0) {
            if (status == 0) {
                std::lock_guard lock(mutex_);
                --device.open_now;
            }
            ::close(fd);
            return;
        }
        std::lock_guard lock(connections_mutex_);
        Connection& connection = connections_.emplace_back();
        connection.fd = fd;
        connection.thread =
            std::thread([this, &connection, &device, programming = listener.programming] {
                serve(connection.fd, device, programming);
                connection.done = true;
            });
    }

    void reap_finished() {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done) {
                it->thread.join();
                ::close(it->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Each request is a header with a 32-bit code at offset 0 and a 32-bit size at offset 4, then
    // size bytes; each reply is a reply header plus those size bytes as the model left them.
    void serve(int fd, Device& device, bool programming) {
        // Requests arrive whole in one segment as a rule, so one receive usually reads one request.
        std::vector<std::uint8_t> input(kRequestHeaderSize + kMaxBufferSize);
        std::vector<std::uint8_t> frame;
        std::size_t have = 0;
        // Reads until at least needed bytes are buffered; one recv may also bring the start of the
        // next request, which stays in input. Returns false on end of stream or error.
        auto fill_to = [&](std::size_t needed) {
            while (have < needed) {
                ssize_t got = ::recv(fd, input.data() + have, input.size() - have, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                have += static_cast<std::size_t>(got);
            }
            return true;
        };
        while (fill_to(kRequestHeaderSize)) {
            const std::uint32_t code = get_u32(input.data());
            const std::uint32_t size = get_u32(input.data() + 4);
            // A size above kMaxBufferSize ends the connection, since input cannot hold that
            // request.
            if (size > kMaxBufferSize || !fill_to(kRequestHeaderSize + size))
                break;
            frame.resize(kReplyHeaderSize + size);
            std::uint8_t* buffer = frame.data() + kReplyHeaderSize;
            std::memcpy(buffer, input.data() + kRequestHeaderSize, size);
            have -= kRequestHeaderSize + size;
            // Bytes of the next request move to the front so its header is read from offset 0.
            std::memmove(input.data(), input.data() + kRequestHeaderSize + size, have);

            Answer answer;
            {
                std::lock_guard lock(mutex_);
                RecordedRequest* record = nullptr;
                if (options_.record_requests) {
                    // The record takes the input before handle, which may rewrite buffer, and the
                    // output after it.
                    record = &device.requests.emplace_back();
                    record->code = code;
                    record->input.assign(buffer, buffer + size);
                    record->programming_open = programming;
                }
                answer = device.model.handle(code, {buffer, size}, programming);
                if (answer.vanish)
                    vanish(device);
                if (record != nullptr) {
                    record->output.assign(buffer, buffer + size);
                    record->ok = answer.ok;
                    record->error = answer.error;
                }
            }
            // A vanished device closes the connection without sending a reply.
            if (answer.vanish)
                break;
            // Reply header: 1 or 0 for success, the error code and bytes_returned, at offsets 0, 4
            // and 8.
            put_u32(frame.data(), answer.ok ? 1 : 0);
            put_u32(frame.data() + 4, static_cast<std::uint32_t>(answer.error));
            put_u32(frame.data() + 8, answer.bytes_returned);
            if (!send_all(fd, frame.data(), frame.size()))
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
        // The fd stays open here and is closed after this thread is joined, so its number cannot
        // be reused while the destructor may still call shutdown on it.
        std::lock_guard lock(mutex_);
        --device.open_now;
    }

    // The device is unplugged: its files go away and later opens fail.
    static void vanish(Device& device) {
        // Only the files go: the listening sockets stay open and connections already being served
        // keep running.
        for (const std::string& path : device.paths)
            ::unlink(path.c_str());
    }

    Options options_;
    std::string dir_;
    std::string service_file_;
    int stop_fd_ = -1;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<Listener> listeners_;
    std::thread acceptor_;
    mutable std::mutex mutex_;  // devices and their records
    // Guards connections_ between the acceptor, which adds and reaps entries, and the destructor.
    std::mutex connections_mutex_;
    std::list<Connection> connections_;
};

Lab::Lab(std::string namespace_dir, LabConfig config)
    : Lab(std::move(namespace_dir), std::move(config), Options{}) {}

Lab::Lab(std::string namespace_dir, LabConfig config, Options options)
    : server_(std::make_unique<Server>(std::move(namespace_dir), std::move(config), options)) {}

// Defined here, where Server is complete, as the unique_ptr destructor requires.
Lab::~Lab() = default;

const std::string& Lab::namespace_dir() const {
    return server_->dir();
}
std::size_t Lab::device_count() const {
    return server_->device_count();
}
std::vector<RecordedRequest> Lab::requests(std::string_view driver, int card) const {
    return server_->requests(driver, card);
}
DeviceReport Lab::report(std::string_view driver, int card) const {
    return server_->report(driver, card);
}
void Lab::clear_requests() {
    server_->clear_requests();
}

}  // namespace pelko_lab
