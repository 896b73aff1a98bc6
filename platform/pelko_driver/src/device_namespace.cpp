/*
 * Finds the directory that holds device files, then builds or lists names of the form
 * <letters><card>.<suffix> in it. Both device_path and list_devices start from device_namespace(),
 * so setting PELKO_DEVICE_NAMESPACE moves the paths built and the files found alike.
 */
#include "pelko_driver/device_namespace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace platform::pelko_driver {

std::string device_namespace() {
    const char* configured = std::getenv("PELKO_DEVICE_NAMESPACE");
    // An unset or empty variable gives /dev/; because prefix is then never empty, back() below is
    // valid.
    std::string prefix = (configured != nullptr && configured[0] != '\0') ? configured : "/dev/";
    if (prefix.back() != '/')
        prefix.push_back('/');
    return prefix;
}

std::string device_path(std::string_view driver, int card, std::string_view suffix) {
    std::string path = device_namespace();
    path.append(driver);
    path.append(std::to_string(card));
    path.push_back('.');
    path.append(suffix);
    return path;
}

std::vector<DeviceFileName> list_devices(std::string_view suffix) {
    std::vector<DeviceFileName> found;
    std::error_code error;
    // An unreadable directory, or an error while iterating, ends the scan with whatever was found
    // so far.
    std::filesystem::directory_iterator it(device_namespace(), error);
    const std::filesystem::directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || std::string_view(name).substr(dot + 1) != suffix)
            continue;
        // Walks back over the digits before the last dot. For "abc12.ctl" the dot is at 5 and
        // digits stops at 3, giving driver "abc" and card 12; no digits, more than three, or
        // nothing but digits skips the name.
        std::size_t digits = dot;
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        if (digits == 0 || digits == dot || dot - digits > 3)
            continue;
        bool letters =
            std::all_of(name.begin(), name.begin() + static_cast<long>(digits),
                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
        if (!letters)
            continue;
        found.push_back({name.substr(0, digits), std::stoi(name.substr(digits, dot - digits))});
    }
    std::sort(found.begin(), found.end(), [](const DeviceFileName& a, const DeviceFileName& b) {
        return a.driver != b.driver ? a.driver < b.driver : a.card < b.card;
    });
    return found;
}

}  // namespace platform::pelko_driver
