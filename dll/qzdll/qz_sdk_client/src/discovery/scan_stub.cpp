// Stand-in for the DNS-SD scan until the browsing facility is wired in: listens for nothing and
// finds nothing.
#include "discovery/scan.h"

#include <thread>

namespace qz_sdk_client::discovery {

error::Result<std::vector<device::Device>> scan(const client::Client&, std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
    return std::vector<device::Device>{};
}

}  // namespace qz_sdk_client::discovery
