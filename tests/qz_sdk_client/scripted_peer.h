// The far end of a device connection, playing a script byte for byte: for each step it reads
// the request it expects (as many bytes as that request has) and answers with the given bytes,
// or closes the connection. What it read is kept for comparison with the expected bytes.
#pragma once

#include "util/tcp_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qz_sdk_client_test {

using Bytes = std::vector<std::uint8_t>;

struct Step {
    std::size_t request_size;    // bytes to read before answering
    std::optional<Bytes> reply;  // nullopt: close the connection instead of answering
};

class ScriptedPeer {
public:
    // `client` receives the client's end of a connected socket pair.
    explicit ScriptedPeer(std::vector<Step> steps) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        client_fd_ = fds[0];
        peer_fd_ = fds[1];
        thread_ = std::thread([this, steps = std::move(steps)] { play(steps); });
    }
    ~ScriptedPeer() {
        ::shutdown(peer_fd_, SHUT_RDWR);
        thread_.join();
        ::close(peer_fd_);
        if (client_fd_ >= 0)
            ::close(client_fd_);
    }

    // The client's end, once.
    qz_sdk_client::util::TcpStream take_client_stream() {
        return qz_sdk_client::util::TcpStream(std::exchange(client_fd_, -1));
    }

    // Every request as read so far.
    std::vector<Bytes> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void play(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            Bytes request(step.request_size);
            std::size_t have = 0;
            while (have < request.size()) {
                const ssize_t n = ::recv(peer_fd_, request.data() + have, request.size() - have, 0);
                if (n <= 0)
                    return;
                have += static_cast<std::size_t>(n);
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (!step.reply) {
                ::shutdown(peer_fd_, SHUT_RDWR);
                return;
            }
            if (!step.reply->empty() &&
                ::send(peer_fd_, step.reply->data(), step.reply->size(), MSG_NOSIGNAL) < 0)
                return;
        }
    }

    int client_fd_ = -1;
    int peer_fd_ = -1;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

}  // namespace qz_sdk_client_test
