/*
 * Each OpenDocument call is appended under the mutex and reported as handed on; Opened returns a
 * copy of the list.
 */
#include "desktop_services/desktop_services.h"

namespace desktop_services {

bool RecordingDesktopServices::OpenDocument(const std::filesystem::path& document) {
    std::lock_guard lock(mutex_);
    opened_.push_back(document);
    return true;
}

std::vector<std::filesystem::path> RecordingDesktopServices::Opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace desktop_services
