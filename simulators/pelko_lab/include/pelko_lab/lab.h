#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelko_lab/config.h"
#include "pelko_lab/device_report.h"

namespace pelko_lab {

// Serves the simulated devices of a lab description in a device namespace folder: for each
// device the Unix sockets <driver><card>.info and <driver><card>.<programming suffix>, plus the
// simulated service manager file service_manager.ini. Serving starts in the constructor and ends
// in the destructor, which removes the files it made. Every request is recorded.
class Lab {
public:
    struct Options {
        bool record_requests = true;
    };

    // Creates `namespace_dir` when missing. Throws std::runtime_error when a socket cannot be made.
    Lab(std::string namespace_dir, LabConfig config);
    Lab(std::string namespace_dir, LabConfig config, Options options);
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // The namespace folder, ending with "/" (a value for PELKO_DEVICE_NAMESPACE).
    const std::string& namespace_dir() const;
    std::size_t device_count() const;

    // Throw std::out_of_range for a device the lab does not have.
    std::vector<RecordedRequest> requests(std::string_view driver, int card) const;
    DeviceReport report(std::string_view driver, int card) const;
    void clear_requests();

private:
    class Server;
    std::unique_ptr<Server> server_;
};

}  // namespace pelko_lab
