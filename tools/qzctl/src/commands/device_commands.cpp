/*
 * Registers the list, info, identify and nickname sub-commands on the root CLI11 app and
 * implements what each one runs. Each add_ function creates the option storage in shared pointers,
 * binds the options to it, and appends a Command that pairs the sub-command with a lambda reading
 * that storage when it runs. Every runner follows the same order: the selector is validated (where
 * there is one), the network is scanned for context.scan_timeout_ms, devices are chosen, and then
 * the runner reads reports and renders them or sends a request through api::check. Output goes to
 * context.out, and context.quiet only suppresses confirmation lines.
 */
#include "api.h"
#include "commands/commands.h"
#include "device_report.h"
#include "exit_status.h"
#include "render.h"
#include "selection.h"
#include "terminal_text.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>

namespace qzctl::commands {

namespace {

// Devices read side by side by `list`.
constexpr std::size_t kListJobs = 8;

// Scans once, then passes the whole device list to device_report::read_devices with kListJobs so
// that several devices are read at once. The reports are rendered either as JSON or as a table.
int run_list(const Context& context, bool json) {
    const auto devices = api::DeviceList::scan(context.scan_timeout_ms);
    const auto reports = device_report::read_devices(devices.devices(), kListJobs);
    // JSON output is written even when the scan found nothing, so scripts always get rendered
    // output. The "No devices found." line is used only for the table form.
    if (json) {
        context.out << render::devices_json(reports);
    } else if (reports.empty()) {
        context.out << "No devices found.\n";
    } else {
        render::device_table(context.out, reports);
    }
    return exit_status::kSuccess;
}

// The flag value lives in a shared_ptr because CLI11 writes into the bound bool while parsing,
// which happens after this function has returned. The lambda below holds a copy of the pointer, so
// the storage stays alive until the command runs.
void add_list(CLI::App& root, std::vector<Command>& commands) {
    auto json = std::make_shared<bool>(false);
    CLI::App* list = root.add_subcommand("list", "List the devices on the local networks");
    list->add_flag("-j,--json", *json, "Print a JSON array instead of a table");
    list->footer(R"(DESCRIPTION
  Scans for devices (for --timeout milliseconds, default 1000) and prints one row per device:
  its index (used by --index), name, nickname, EAN, serial number, firmware EAN, firmware,
  bootloader and PCB versions, manufacturing date (UTC) and number of interfaces.
  A value the device does not give shows as "n/a" (JSON: null, with the status under "errors").
  Devices that speak the first protocol version have no nickname.

JSON
  [{"index": 0, "name": "...", "nickname": "..." | null, "ean": "73-31453-00001-7",
    "serial_number": "0000042", "firmware_ean": ..., "feature_ean": ..., "firmware_version": ...,
    "bootloader_version": ..., "pcb_revision": ..., "manufacturing_date": "2023-11-14T22:13:20Z",
    "manufacturing_date_seconds": 1700000000, "interfaces": 2,
    "errors": {"nickname": {"status": 14, "name": "QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION"}}}]

EXAMPLES
  qzctl list
  qzctl list --timeout 3000 --json | jq -r '.[].serial_number')");
    // Dereferences json only when the command runs, which is after parsing has set it, not when
    // the lambda is built.
    commands.push_back({list, [json](const Context& context) { return run_list(context, *json); }});
}

// The selector is validated before the scan is started, and select_one must resolve to a single
// device. The report is read with that device's scan index, which is the same index that list
// shows and that --index accepts.
int run_info(const Context& context, selection::Selector& selector, bool json) {
    selector.validate();
    const auto devices = api::DeviceList::scan(context.scan_timeout_ms);
    const auto selected = selector.select_one(devices);
    // Only one device is read here, so the concurrent read_devices path used by list is not
    // needed.
    const auto report = device_report::read_device(selected.index, selected.device);
    if (json) {
        context.out << render::device_json(report);
    } else {
        render::device_details(context.out, report);
    }
    return exit_status::kSuccess;
}

void add_info(CLI::App& root, std::vector<Command>& commands) {
    // The selector and flag are shared with the lambda in the same way as in add_list. The
    // selector binds its own options onto this sub-command.
    auto selector = std::make_shared<selection::Selector>();
    auto json = std::make_shared<bool>(false);
    CLI::App* info = root.add_subcommand("info", "Show everything a device tells about itself");
    selector->add_options(*info, false);
    info->add_flag("-j,--json", *json, "Print a JSON object");
    info->footer(R"(DESCRIPTION
  Prints name, nickname, EAN, serial number, firmware and feature EANs, firmware, bootloader and
  PCB versions, manufacturing date and number of interfaces of one device. A value the device
  does not give shows as "n/a" with the status that kept it (JSON: as for 'qzctl list').

EXAMPLES
  qzctl info --index 0
  qzctl info --serial 42 --ean 73-31453-00001-7 --json)");
    commands.push_back({info, [selector, json](const Context& context) {
                            return run_info(context, *selector, *json);
                        }});
}

// Without --interface, the identify request goes to the device itself. With it, the device's
// interface list is read and at() picks the entry, and the request goes to that interface. The
// name grows from "device 0" to, for example, "interface 1 of device 0", and that name labels both
// the api::check step and the confirmation line.
int run_identify(const Context& context, selection::Selector& selector,
                 std::optional<uint32_t> interface_index) {
    selector.validate();
    const auto devices = api::DeviceList::scan(context.scan_timeout_ms);
    const auto selected = selector.select_one(devices);
    std::string name = "device " + std::to_string(selected.index);
    if (interface_index) {
        const auto interfaces =
            api::InterfaceList::of(selected.device, "read interfaces of " + name);
        // The interface list is a named local, so it stays in scope while the handle taken from it
        // is used by the identify call below.
        qz_interface_t interface = interfaces.at(*interface_index);
        name = "interface " + std::to_string(*interface_index) + " of " + name;
        api::check(qz_interface_identify(interface), "identify " + name);
    } else {
        api::check(qz_device_identify(selected.device), "identify " + name);
    }
    // Quiet mode drops only this confirmation. A failed request is still handled by api::check
    // above.
    if (!context.quiet)
        context.out << "Identified " << name << ".\n";
    return exit_status::kSuccess;
}

void add_identify(CLI::App& root, std::vector<Command>& commands) {
    auto selector = std::make_shared<selection::Selector>();
    // The optional stays empty when -I is not given, and run_identify takes the empty optional as
    // a request to identify the device itself.
    auto interface_index = std::make_shared<std::optional<uint32_t>>();
    CLI::App* identify =
        root.add_subcommand("identify", "Make a device or one of its interfaces show itself");
    selector->add_options(*identify, false);
    identify->add_option("-I,--interface", *interface_index,
                         "Identify this interface instead of the device");
    identify->footer(R"(DESCRIPTION
  Asks the device (or, with --interface, one of its interfaces) to make itself known, so that it
  can be found on the bench.

EXAMPLES
  qzctl identify --index 0
  qzctl identify --serial 42 --interface 1)");
    commands.push_back({identify, [selector, interface_index](const Context& context) {
                            return run_identify(context, *selector, *interface_index);
                        }});
}

// Both checks on the new text run before the scan, so a refused nickname costs no scan and nothing
// is sent. The limit is counted in bytes, not characters: 64 characters that each take two bytes
// in UTF-8 make 128 bytes and are refused.
int run_nickname(const Context& context, selection::Selector& selector,
                 std::optional<uint32_t> interface_index,
                 const std::optional<std::string>& new_nickname) {
    selector.validate();
    // A device keeps at most this much; a longer text would be stored and then be unreadable.
    constexpr std::size_t kMaxNicknameBytes = 127;
    // An empty NEW is a present optional of size 0. It passes both checks and is sent, which
    // clears the nickname.
    if (new_nickname && new_nickname->size() > kMaxNicknameBytes) {
        throw api::Failure(exit_status::kUsage,
                           "a nickname holds at most " + std::to_string(kMaxNicknameBytes) +
                               " bytes; the one given has " + std::to_string(new_nickname->size()));
    }
    // The library would replace such bytes on the way, and the device would store another text
    // than the one typed.
    if (const auto bad =
            new_nickname ? terminal_text::first_invalid_utf8(*new_nickname) : std::nullopt) {
        // bad holds the offset that first_invalid_utf8 reported. The text is passed through
        // printable before it goes into the message, so raw bytes never reach the terminal.
        throw api::Failure(exit_status::kUsage, "the nickname \"" +
                                                    terminal_text::printable(*new_nickname) +
                                                    "\" is not valid UTF-8 (byte " +
                                                    std::to_string(*bad) + "); nothing was sent");
    }
    const auto devices = api::DeviceList::scan(context.scan_timeout_ms);
    const auto selected = selector.select_one(devices);
    std::string name = "device " + std::to_string(selected.index);
    // The list is held at function scope in an optional, so the interface handle taken from it
    // stays usable until the end of the function. A null interface means the device itself is
    // addressed, and the ternaries below use that null check to choose between the interface calls
    // and the device calls.
    std::optional<api::InterfaceList> interfaces;
    qz_interface_t interface = nullptr;
    if (interface_index) {
        interfaces = api::InterfaceList::of(selected.device, "read interfaces of " + name);
        interface = interfaces->at(*interface_index);
        name = "interface " + std::to_string(*interface_index) + " of " + name;
    }

    // Set path. The text is sent, read back only when output is wanted, and the function returns
    // without printing the current nickname.
    if (new_nickname) {
        const char* text = new_nickname->c_str();
        api::check(interface != nullptr ? qz_interface_set_nickname(interface, text)
                                        : qz_device_set_nickname(selected.device, text),
                   "set the nickname of " + name);
        if (!context.quiet) {
            // What the device stored, read back.
            const auto stored = interface != nullptr
                                    ? api::read_text(qz_interface_get_nickname, interface)
                                    : api::read_text(qz_device_get_nickname, selected.device);
            if (!stored.ok())
                throw api::status_failure("read back the nickname of " + name, stored.status);
            context.out << "Nickname of " << name << " set to \""
                        << terminal_text::printable(*stored.value) << "\".\n";
        }
        return exit_status::kSuccess;
    }
    // Read path. The nickname is printed even in quiet mode because it is the command's output. An
    // unset nickname prints as an empty line.
    const auto current = interface != nullptr
                             ? api::read_text(qz_interface_get_nickname, interface)
                             : api::read_text(qz_device_get_nickname, selected.device);
    if (!current.ok())
        throw api::status_failure("read the nickname of " + name, current.status);
    context.out << terminal_text::printable(*current.value) << '\n';
    return exit_status::kSuccess;
}

void add_nickname(CLI::App& root, std::vector<Command>& commands) {
    auto selector = std::make_shared<selection::Selector>();
    auto interface_index = std::make_shared<std::optional<uint32_t>>();
    // The optional keeps "no NEW given", which prints the nickname, apart from an explicit "",
    // which clears it.
    auto new_nickname = std::make_shared<std::optional<std::string>>();
    CLI::App* nickname =
        root.add_subcommand("nickname", "Show or set the nickname of a device or interface");
    selector->add_options(*nickname, false);
    nickname->add_option("-I,--interface", *interface_index,
                         "The nickname of this interface instead of the device's");
    // NEW is positional, so a nickname with spaces must be quoted as one argument.
    nickname->add_option("NEW", *new_nickname,
                         "New nickname (\"\" clears it); without it the nickname is printed");
    nickname->footer(R"(DESCRIPTION
  Without NEW, prints the nickname on a line of its own (empty when none is set). With NEW, sets
  it (at most 127 bytes of UTF-8; other text is refused before anything is sent) and prints
  what the device stored, control characters escaped. Devices that speak the first protocol
  version have no device nickname
  (QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION); their interfaces do.

EXAMPLES
  qzctl nickname --index 0
  qzctl nickname --index 0 "Bench 3, left"
  qzctl nickname --serial 42 --interface 1 "DUT port")");
    commands.push_back(
        {nickname, [selector, interface_index, new_nickname](const Context& context) {
             return run_nickname(context, *selector, *interface_index, *new_nickname);
         }});
}

}  // namespace

// Adds the four device sub-commands to root. Each one appends its own entry to commands.
void add_device_commands(CLI::App& root, std::vector<Command>& commands) {
    add_list(root, commands);
    add_info(root, commands);
    add_identify(root, commands);
    add_nickname(root, commands);
}

}  // namespace qzctl::commands
