/*
 * Implements the blocking send loop shared by both ends of the wire; MSG_NOSIGNAL makes a vanished
 * peer fail with EPIPE instead of raising SIGPIPE.
 */
#include "pelko_driver/socket_wire.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::pelko_driver::socket_wire {

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace platform::pelko_driver::socket_wire
