/*
 * Chooses the manager at run time. A regular file service_manager.ini in the device namespace
 * selects the simulated one; otherwise, even for a directory of that name, systemd is used.
 */
#include "service_manager/service_manager.h"

#include <sys/stat.h>

#include "pelko_driver/device_namespace.h"

namespace platform::service_manager {

std::string simulated_manager_path() {
    return pelko_driver::device_namespace() + "service_manager.ini";
}

std::unique_ptr<Manager> connect(std::uint32_t& error) {
    error = 0;
    std::string simulated = simulated_manager_path();
    struct stat info {};
    if (::stat(simulated.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return open_simulated(simulated);
    return connect_systemd();
}

}  // namespace platform::service_manager
