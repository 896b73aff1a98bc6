/*
 * Reads everything the library reports about devices and their interfaces into report records, and
 * formats manufacturing timestamps. read_device and read_interface call each getter once through
 * api::read_text and api::read_value, so a failing getter fills in only its own field's status.
 * read_devices fans read_device out through parallel::for_each_index over a presized vector.
 * iso8601_utc turns seconds since the epoch into a UTC text.
 */
#include "device_report.h"

#include "parallel.h"

#include <chrono>
#include <cstdio>

namespace qzctl::device_report {

DeviceReport read_device(uint32_t index, qz_device_t device) {
    DeviceReport report;
    report.index = index;
    // Both come from the connection handshake and always succeed.
    qz_device_get_ean(device, &report.ean);
    qz_device_get_serial_number(device, &report.serial_number);
    report.name = api::read_text(qz_device_get_name, device);
    report.nickname = api::read_text(qz_device_get_nickname, device);
    report.firmware_ean = api::read_value(qz_device_get_firmware_ean, device);
    report.feature_ean = api::read_value(qz_device_get_feature_ean, device);
    report.firmware_version = api::read_text(qz_device_get_firmware_version, device);
    report.bootloader_version = api::read_text(qz_device_get_bootloader_version, device);
    report.pcb_revision = api::read_text(qz_device_get_pcb_revision, device);
    report.manufacturing_date = api::read_value(qz_device_get_manufacturing_date, device);
    // The interface count comes from the size of the fetched list; when fetching fails only its
    // status is kept.
    auto interfaces = api::InterfaceList::try_of(device);
    report.interface_count.status = interfaces.status;
    if (interfaces.ok())
        report.interface_count.value = interfaces.value->interfaces().size();
    return report;
}

std::vector<DeviceReport> read_devices(const std::vector<qz_device_t>& devices, std::size_t jobs) {
    // The vector is sized up front so each job assigns reports[i] in place. The result therefore
    // stays in the input order whatever order the jobs finish in, and i also serves as the
    // report's index.
    std::vector<DeviceReport> reports(devices.size());
    parallel::for_each_index(devices.size(), jobs, [&](std::size_t i) {
        reports[i] = read_device(static_cast<uint32_t>(i), devices[i]);
    });
    return reports;
}

InterfaceReport read_interface(uint32_t index, qz_interface_t interface) {
    InterfaceReport report;
    report.index = index;
    report.nickname = api::read_text(qz_interface_get_nickname, interface);

    // The status record is zeroed and its size and version are filled in before the call, which
    // tells the library which layout the caller holds.
    qz_interface_status_t status{};
    status.struct_size = sizeof(qz_interface_status_t);
    status.struct_version = QZ_INTERFACE_STATUS_VERSION;
    report.status.status = qz_interface_get_status(interface, &status);
    // The record is kept only on success; any other status leaves the value empty next to that
    // status.
    if (report.status.status == QZ_STATUS_SUCCESS)
        report.status.value = status;

    report.config = api::read_value(qz_interface_eth_get_config, interface);
    report.supported = api::read_value(qz_interface_eth_get_supported_configs, interface);
    report.tc10_state = api::read_value(qz_interface_get_tc10_state, interface);
    return report;
}

std::optional<std::string> iso8601_utc(uint64_t seconds) {
    using namespace std::chrono;
    // 9999-12-31T23:59:59Z
    constexpr uint64_t kLast = 253'402'300'799ULL;
    // Refusing anything past the last second of 9999 keeps the year to four digits and the cast to
    // int64_t within range.
    if (seconds > kLast)
        return std::nullopt;
    const sys_seconds at{std::chrono::seconds(static_cast<int64_t>(seconds))};
    // Flooring to days gives midnight of that date, and the remainder splits into hours, minutes
    // and seconds. For 1700000000: 19675 whole days give 2023-11-14, and the remaining 80000 s
    // give 22:13:20.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[32];
    const int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    // snprintf returns the length it needed; a negative value or one that does not fit the 32
    // bytes gives nullopt instead of a cut-off text.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text)
        return std::nullopt;
    return std::string(text);
}

}  // namespace qzctl::device_report
