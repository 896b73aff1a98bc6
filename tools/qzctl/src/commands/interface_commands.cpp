/*
 * Registers the interfaces, eth set and tc10 sub-commands, which all act on the interfaces of one
 * selected device. open_target does the shared work: it scans into a DeviceList owned by the
 * caller, has the selector pick exactly one device, and reads that device's interface list into a
 * Target that also holds a printable name. Each runner then indexes Target::interfaces with the
 * --interface value, performs one read or write, and words its api::check steps and messages with
 * interface_name. As with the device commands, option storage is held in shared pointers that the
 * registered lambdas read after parsing.
 */
#include "api.h"
#include "commands/commands.h"
#include "device_report.h"
#include "eth_modes.h"
#include "exit_status.h"
#include "render.h"
#include "selection.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>

namespace qzctl::commands {

namespace {

// Builds a Failure that carries the usage exit status. Callers throw it for argument errors found
// before or without contacting a device.
api::Failure usage(const std::string& message) {
    return api::Failure(exit_status::kUsage, message);
}

// The device a command names, with its interfaces.
struct Target {
    // The device picked from the scan together with its scan index, which is what name is built
    // from.
    selection::SelectedDevice device;
    // The interface list read from device, so an interface index is resolved through
    // InterfaceList::at.
    api::InterfaceList interfaces;
    std::string name;  // "device 0"
};

// The scan result is assigned to the caller's devices variable rather than kept here. That keeps
// the list in the runner's scope for the whole command, alongside the device and interface handles
// drawn from it.
Target open_target(const Context& context, const selection::Selector& selector,
                   api::DeviceList& devices) {
    devices = api::DeviceList::scan(context.scan_timeout_ms);
    const auto selected = selector.select_one(devices);
    std::string name = "device " + std::to_string(selected.index);
    auto interfaces = api::InterfaceList::of(selected.device, "read interfaces of " + name);
    return {selected, std::move(interfaces), std::move(name)};
}

// Index 1 with a target named "device 0" gives "interface 1 of device 0".
std::string interface_name(uint32_t index, const Target& target) {
    return "interface " + std::to_string(index) + " of " + target.name;
}

// With --interface, only that entry is read, through at(). Without it, every interface is read
// with its position as the index, so an empty list renders zero reports.
int run_interfaces(const Context& context, selection::Selector& selector,
                   std::optional<uint32_t> only, bool json) {
    selector.validate();
    api::DeviceList devices;
    const Target target = open_target(context, selector, devices);
    std::vector<device_report::InterfaceReport> reports;
    if (only) {
        reports.push_back(device_report::read_interface(*only, target.interfaces.at(*only)));
    } else {
        const auto& all = target.interfaces.interfaces();
        for (uint32_t i = 0; i < all.size(); ++i)
            reports.push_back(device_report::read_interface(i, all[i]));
    }
    if (json) {
        context.out << render::interfaces_json(reports);
    } else {
        render::interface_details(context.out, reports);
    }
    return exit_status::kSuccess;
}

// Shares the selector, JSON flag and optional interface index with the runner, in the same way as
// the device commands.
void add_interfaces(CLI::App& root, std::vector<Command>& commands) {
    auto selector = std::make_shared<selection::Selector>();
    auto json = std::make_shared<bool>(false);
    auto only = std::make_shared<std::optional<uint32_t>>();
    CLI::App* interfaces = root.add_subcommand("interfaces", "Show the interfaces of a device");
    selector->add_options(*interfaces, false);
    interfaces->add_option("-I,--interface", *only, "Only this interface");
    interfaces->add_flag("-j,--json", *json, "Print a JSON array");
    interfaces->footer(R"(DESCRIPTION
  For each interface: nickname, type, link state, current mode, the Ethernet configuration in
  force and the configurations the interface supports, and the TC10 state (not available on
  devices of the first protocol version). Modes are named speed1-half ... speed3-full, auxiliary
  modes aux0 ... aux3.

JSON
  [{"index": 0, "nickname": "...", "status": {"type": "T", "eth_mode": "speed2-full",
    "eth_mode_bits": 8, "aux_mode": "aux0", "aux_mode_bits": 1, "link": "up"},
    "config": {"modes": ["speed2-full"], "modes_bits": 8, "aux_modes": ["aux0"],
    "aux_modes_bits": 1, "option": false}, "supported": {...}, "tc10_state": 0, "errors": {}}]

EXAMPLES
  qzctl interfaces --index 0
  qzctl interfaces --serial 42 --json)");
    commands.push_back({interfaces, [selector, json, only](const Context& context) {
                            return run_interfaces(context, *selector, *only, *json);
                        }});
}

// Empty modes or aux strings mean that option was not given, so the matching config field is left
// as read. The two option flags are separate bools, and option() folds them into one tri-state
// value.
struct EthSetOptions {
    uint32_t interface_index = 0;
    std::string modes;
    std::string aux;
    bool set_option = false;
    bool clear_option = false;

    // set_option is checked first. --no-option excludes --option at parse time, so only one of the
    // two can be true here.
    std::optional<bool> option() const {
        if (set_option)
            return true;
        if (clear_option)
            return false;
        return std::nullopt;
    }
};

// All arguments are parsed and checked before the scan, so a bad --modes or --aux fails without
// contacting any device. Each text may be comma-separated names, "none" or a number, as
// parse_modes and parse_aux accept them, and an unparsable text yields an empty optional.
int run_eth_set(const Context& context, selection::Selector& selector,
                const EthSetOptions& options) {
    selector.validate();
    std::optional<uint32_t> modes;
    std::optional<uint32_t> aux;
    if (!options.modes.empty()) {
        modes = eth_modes::parse_modes(options.modes);
        if (!modes)
            throw usage("--modes: \"" + options.modes + "\" is not a set of modes (" +
                        eth_modes::mode_names() + ")");
        // An interface that offers no speed has no link, and the device reports no status for it.
        if (*modes == 0)
            throw usage("--modes: a configuration needs at least one speed");
    }
    if (!options.aux.empty()) {
        aux = eth_modes::parse_aux(options.aux);
        if (!aux) {
            throw usage("--aux: \"" + options.aux + "\" is not a set of auxiliary modes (" +
                        eth_modes::aux_names() + ")");
        }
    }
    const std::optional<bool> option = options.option();
    // A call with none of the four options would be a set that changes nothing, so it is refused
    // as a usage error.
    if (!modes && !aux && !option)
        throw usage("give at least one of --modes, --aux, --option, --no-option");

    api::DeviceList devices;
    const Target target = open_target(context, selector, devices);
    qz_interface_t interface = target.interfaces.at(options.interface_index);
    const std::string name = interface_name(options.interface_index, target);

    // What is not given stays as it is.
    qz_eth_config_t config{};
    // The current configuration is read only when some field is left unspecified. For example,
    // --modes speed2-full alone reads the config, replaces modes, and keeps aux_modes and
    // option_flag. When all three fields are given, the zeroed config is filled completely and no
    // read is made.
    if (!modes || !aux || !option) {
        api::check(qz_interface_eth_get_config(interface, &config),
                   "read the configuration of " + name);
    }
    if (modes)
        config.modes = *modes;
    if (aux)
        config.aux_modes = *aux;
    // The flag is written as 1 or 0, and the read-back below treats any non-zero value as on.
    if (option)
        config.option_flag = *option ? 1 : 0;
    api::check(qz_interface_eth_set_config(interface, config), "set the configuration of " + name);

    // The configuration is read back rather than echoing what was sent, because the device may
    // normalise it. The help notes that aux1 may come back as aux0.
    if (!context.quiet) {
        qz_eth_config_t now{};
        api::check(qz_interface_eth_get_config(interface, &now),
                   "read back the configuration of " + name);
        context.out << "Configuration of " << name << ": modes " << eth_modes::modes_text(now.modes)
                    << "; aux " << eth_modes::aux_text(now.aux_modes) << "; option "
                    << (now.option_flag != 0 ? "on" : "off") << '\n';
    }
    return exit_status::kSuccess;
}

// eth is only a container: require_subcommand(1) makes "qzctl eth" alone a parse error, and set
// carries all the options and the runner.
void add_eth(CLI::App& root, std::vector<Command>& commands) {
    auto selector = std::make_shared<selection::Selector>();
    auto options = std::make_shared<EthSetOptions>();
    CLI::App* eth = root.add_subcommand("eth", "Ethernet configuration of an interface");
    eth->require_subcommand(1);
    eth->footer("Run 'qzctl eth set --help' for the one sub-command.");
    CLI::App* set = eth->add_subcommand("set", "Set the Ethernet configuration of an interface");
    selector->add_options(*set, false);
    // A required option, so EthSetOptions' default of 0 is never used silently.
    set->add_option("-I,--interface", options->interface_index, "Interface index")->required();
    set->add_option("-m,--modes", options->modes,
                    "Modes to offer: names separated by commas, \"none\" or a number");
    set->add_option("-x,--aux", options->aux,
                    "Auxiliary modes: names separated by commas, \"none\" or a number");
    CLI::Option* set_option = set->add_flag("--option", options->set_option, "Set the option flag");
    // The excludes call makes CLI11 reject --option together with --no-option before run_eth_set
    // is reached.
    set->add_flag("--no-option", options->clear_option, "Clear the option flag")
        ->excludes(set_option);
    set->footer(
        "DESCRIPTION\n"
        "  Sends a new Ethernet configuration to one interface. What is not given stays as it is:\n"
        "  the configuration in force is read first. The configuration read back afterwards is\n"
        "  printed; the device may report auxiliary mode aux1 as aux0 and aux3 as aux2.\n\n"
        "NAMES\n"
        "  modes: " +
        eth_modes::mode_names() +
        "\n"
        "  auxiliary modes: " +
        eth_modes::aux_names() +
        "\n\n"
        "EXAMPLES\n"
        "  qzctl eth set --index 0 --interface 0 --modes speed1-full,speed2-full --aux aux0 "
        "--option\n"
        "  qzctl eth set --serial 42 --interface 1 --no-option");
    commands.push_back({set, [selector, options](const Context& context) {
                            return run_eth_set(context, *selector, *options);
                        }});
}

// An empty action means read the state, which is printed as a bare number even in quiet mode.
// Otherwise one TC10 command is sent and confirmed unless quiet.
int run_tc10(const Context& context, selection::Selector& selector, uint32_t interface_index,
             const std::string& action) {
    selector.validate();
    api::DeviceList devices;
    const Target target = open_target(context, selector, devices);
    qz_interface_t interface = target.interfaces.at(interface_index);
    const std::string name = interface_name(interface_index, target);
    if (action.empty()) {
        uint32_t state = 0;
        api::check(qz_interface_get_tc10_state(interface, &state),
                   "read the TC10 state of " + name);
        context.out << state << '\n';
        return exit_status::kSuccess;
    }
    // ACTION is restricted to "sleep" or "wake" by IsMember, so anything other than "wake"
    // reaching here is "sleep".
    const qz_tc10_command_t command =
        action == "wake" ? QZ_TC10_COMMAND_WAKE : QZ_TC10_COMMAND_SLEEP;
    api::check(qz_interface_send_tc10_command(interface, command),
               "send TC10 " + action + " to " + name);
    if (!context.quiet)
        context.out << "Sent TC10 " << action << " to " << name << ".\n";
    return exit_status::kSuccess;
}

void add_tc10(CLI::App& root, std::vector<Command>& commands) {
    auto selector = std::make_shared<selection::Selector>();
    auto interface_index = std::make_shared<uint32_t>(0);
    auto action = std::make_shared<std::string>();
    CLI::App* tc10 =
        root.add_subcommand("tc10", "Send a TC10 sleep or wake command, or show the TC10 state");
    selector->add_options(*tc10, false);
    tc10->add_option("-I,--interface", *interface_index, "Interface index")->required();
    // Without ACTION the string stays empty, which run_tc10 treats as a state query.
    tc10->add_option("ACTION", *action, "sleep or wake; without it the state is printed")
        ->check(CLI::IsMember({"sleep", "wake"}));
    tc10->footer(R"(DESCRIPTION
  With ACTION, sends the TC10 sleep or wake command to one interface. Without it, prints the
  interface's TC10 state as the device reports it (a number). Devices of the first protocol
  version know no TC10 (QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION).

EXAMPLES
  qzctl tc10 --index 0 --interface 1 sleep
  qzctl tc10 --index 0 --interface 1)");
    commands.push_back({tc10, [selector, interface_index, action](const Context& context) {
                            return run_tc10(context, *selector, *interface_index, *action);
                        }});
}

}  // namespace

// Adds the interface-level sub-commands to root, with eth bringing its own nested set sub-command.
void add_interface_commands(CLI::App& root, std::vector<Command>& commands) {
    add_interfaces(root, commands);
    add_eth(root, commands);
    add_tc10(root, commands);
}

}  // namespace qzctl::commands
