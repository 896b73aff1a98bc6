/*
 * Implements the headless command line: CLI11 parses a list or an update subcommand into one
 * shared Options, the firmware folder becomes the working directory, and a Wizard builds the form
 * over the linked libraries with a recording view. list prints the form's rows as a table or JSON.
 * update turns the rows and the selectors into a plan, checks the planned rows, runs the form's
 * programming, then folds the view's per-device run records into results whose summary gives the
 * exit status. Errors from the form are written to standard error.
 */
#include "app.h"

#include <pelkoflash/version.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "desktop_services/desktop_services.h"
#include "device_rows.h"
#include "headless_view.h"
#include "library_loader/library.h"
#include "pelkoflash_gui/linked_libraries.h"
#include "pelkoflash_gui/main_form.h"
#include "pelkoflash_gui/version_text.h"
#include "update_plan.h"

namespace pelkoflash_gui::headless {
namespace {

using nlohmann::ordered_json;

constexpr const char* kProgramName = "pelkoflash_headless";

// Both subcommands fill this same struct; fields that only update sets keep their defaults under
// list.
struct Options {
    std::string folder = ".";
    std::uint32_t scan_timeout_ms = kNetworkScanTimeoutMs;
    bool json = false;
    std::vector<std::string> serials;
    std::vector<std::string> types;
    bool dry_run = false;
    bool force = false;
    std::uint32_t restart_timeout_ms = static_cast<std::uint32_t>(kRestartTimeout.count());
    bool no_wait = false;
};

// The libraries the program links (the CAN library and the two flash programmers) and the
// wizard's logic over them, with a view that keeps what a report needs.
class Wizard {
public:
    // The services point at this object's own members, and no_wait becomes a zero restart timeout,
    // which the form treats as a skipped restart wait.
    explicit Wizard(const Options& options) {
        WizardServices services;
        services.can = &can_;
        services.pelko = &pelko_;
        services.vomb = &vomb_;
        services.desktop = &desktop_;
        services.program_folder = library_loader::ExecutableFolder();
        services.network_scan_timeout_ms = options.scan_timeout_ms;
        services.restart_timeout =
            std::chrono::milliseconds(options.no_wait ? 0 : options.restart_timeout_ms);
        form_ = std::make_unique<TMainForm>(view_, std::move(services));
    }
    HeadlessView& View() { return view_; }
    TMainForm& Form() { return *form_; }

private:
    LinkedCanLibrary can_;
    LinkedPelkoLibrary pelko_;
    LinkedVombLibrary vomb_;
    desktop_services::XdgDesktopServices desktop_;
    HeadlessView view_;
    // The form is given view_ and pointers to the members declared above it, so those members are
    // still alive while it is destroyed.
    std::unique_ptr<TMainForm> form_;  // last member: destroyed first
};

// Control characters of device texts are shown as '?' on a terminal table.
std::string Printable(const std::string& text) {
    // Each control byte is replaced one for one, so the text keeps its length, and the column
    // widths below stay right.
    std::string out = text;
    std::replace_if(
        out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return out;
}

// Each row must hold at least as many cells as the header, since row[c] is read without a check.
void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    // Each column is as wide as its widest printable cell or its header.
    std::vector<std::size_t> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        widths[c] = header[c].size();
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], Printable(row[c]).size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string cell = Printable(cells[c]);
            text += cell;
            if (c + 1 < cells.size())
                text += std::string(widths[c] - cell.size() + 2, ' ');
        }
        // Trailing spaces are stripped, so empty cells at the end of a row leave no padding
        // behind.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    };
    line(header);
    for (const auto& row : rows)
        line(row);
}

ordered_json RowJson(const RowReport& row) {
    ordered_json j;
    j["row"] = row.row;
    j["kind"] = row.kind;
    j["name"] = row.name;
    j["number"] = row.number;
    j["serial"] = row.serial;
    j["family"] = row.family;
    j["firmware"] = row.firmware;
    j["offered"] = row.offered;
    j["updatable"] = row.updatable;
    // A row that is not updatable is never reported as up to date, even when it runs the offered
    // firmware.
    j["up_to_date"] = row.updatable && !row.NeedsUpdate();
    j["reason"] = row.reason;
    j["release_notes"] = row.release_notes;
    return j;
}

// For example, a row that cannot be updated shows "no: " and its reason; an updatable row that
// already runs the offered firmware shows "yes (up to date)".
std::string Availability(const RowReport& row) {
    if (!row.updatable)
        return "no: " + row.reason;
    return row.NeedsUpdate() ? "yes" : "yes (up to date)";
}

// Makes the firmware folder the working directory, as the wizard works in its own.
bool EnterFolder(const Options& options, std::ostream& err) {
    // The error_code overloads report a failure through ec instead of throwing, so it can be
    // written to err with the folder name.
    std::error_code ec;
    if (!std::filesystem::is_directory(options.folder, ec)) {
        err << kProgramName << ": firmware folder " << options.folder << " is not a folder\n";
        return false;
    }
    // Relative paths, such as the index files checked by HoldsAnIndex, resolve against this folder
    // from here on.
    std::filesystem::current_path(options.folder, ec);
    if (ec) {
        err << kProgramName << ": cannot enter " << options.folder << ": " << ec.message() << '\n';
        return false;
    }
    return true;
}

// The index files the wizard reads, relative to the firmware folder.
constexpr std::array<const char*, 7> kIndexFiles = {
    "pelkoflash.ini",     "vombflash.ini",        "mpelko/pelkoflash.ini", "pcie/pelkoflash.ini",
    "sarn/vombflash.ini", "sarnv2/vombflash.ini", kQzFirmwareIndex};

// An update needs a firmware folder that holds at least one index file (a release unpacked
// one folder too deep holds none); the program's own network index counts too.
bool HoldsAnIndex(const Options& options, std::ostream& err) {
    std::error_code ec;
    // The paths are relative, so this check only means something after EnterFolder has changed the
    // working directory.
    for (const char* index : kIndexFiles) {
        if (std::filesystem::is_regular_file(index, ec))
            return true;
    }
    // The network index beside the executable also counts, even when the firmware folder holds
    // none.
    if (std::filesystem::is_regular_file(library_loader::ExecutableFolder() / kQzFirmwareIndex,
                                         ec)) {
        return true;
    }
    err << kProgramName << ": the firmware folder " << options.folder
        << " holds no index file (pelkoflash.ini, vombflash.ini, mpelko/, pcie/, sarn/, "
           "sarnv2/ or "
        << kQzFirmwareIndex << ")\n";
    return false;
}

void ReportErrors(const HeadlessView& view, std::ostream& err) {
    for (const std::string& error : view.Errors())
        err << kProgramName << ": " << error << '\n';
}

// The network library the wizard loaded, empty when it found none (then no network device is
// listed, which is said on standard error rather than passed over).
std::string NetworkLibrary(TMainForm& form, std::ostream& err) {
    // QzWrapper() can be null when no network library was loaded; that gives an empty path.
    const TQzDllWrapper* wrapper = form.QzWrapper();
    std::string path = wrapper != nullptr ? wrapper->LoadedPath().string() : "";
    if (path.empty()) {
        err << kProgramName << ": warning: the network library " << kQzLibraryFileName
            << " was not found; network devices are not listed\n";
    }
    return path;
}

// The report as text. Folder and file names are bytes and need not be UTF-8: a byte sequence
// that is not UTF-8 is written as U+FFFD, so that the report is always written.
std::string ReportText(const ordered_json& report) {
    // Indent of two spaces, non-ASCII output left unescaped, and invalid UTF-8 replaced instead of
    // throwing.
    return report.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json PathOrNull(const std::string& path) {
    return path.empty() ? ordered_json(nullptr) : ordered_json(path);
}

// Only an unusable folder changes the exit status; no devices, or errors reported by the form,
// still return kExitSuccess. FormShow runs before the errors and the list are read.
int ListCommand(const Options& options, std::ostream& out, std::ostream& err) {
    if (!EnterFolder(options, err))
        return kExitFolderUnusable;
    Wizard wizard(options);
    wizard.Form().FormShow();
    ReportErrors(wizard.View(), err);
    const std::string network_library = NetworkLibrary(wizard.Form(), err);
    const std::vector<RowReport> rows = ReportsOf(wizard.Form().List());
    if (options.json) {
        ordered_json j;
        // After EnterFolder, this is the firmware folder as an absolute path.
        j["folder"] = std::filesystem::current_path().string();
        j["network_library"] = PathOrNull(network_library);
        j["devices"] = ordered_json::array();
        for (const RowReport& row : rows)
            j["devices"].push_back(RowJson(row));
        j["errors"] = wizard.View().Errors();
        out << ReportText(j) << '\n';
        return kExitSuccess;
    }
    std::vector<std::vector<std::string>> table;
    table.reserve(rows.size());
    for (const RowReport& row : rows) {
        // Network rows show "network" in the TYPE column instead of a card family.
        table.push_back({row.name, row.kind == "network" ? "network" : row.family, row.number,
                         row.serial, row.firmware, row.offered, Availability(row)});
    }
    if (table.empty()) {
        out << "No devices found.\n";
        return kExitSuccess;
    }
    PrintTable(out, {"DEVICE", "TYPE", "NO.", "SERIAL", "FIRMWARE", "OFFERED", "UPDATABLE"}, table);
    return kExitSuccess;
}

// Programmed maps to an empty step because nothing failed. "run" covers any value outside the
// listed enumerators.
std::string StepName(DeviceRunStep step) {
    switch (step) {
        case DeviceRunStep::Programmed:
            return "";
        case DeviceRunStep::EanRead:
            return "EAN read";
        case DeviceRunStep::FirmwareLookup:
            return "firmware lookup";
        case DeviceRunStep::NotStarted:
            return "not started";
        case DeviceRunStep::Programming:
            return "programming";
    }
    return "run";
}

// Lines made only of spaces and tabs are skipped; with no other line, the result is empty.
std::string LastNonEmpty(const std::vector<std::string>& lines) {
    const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.find_first_not_of(" \t") != std::string::npos;
    });
    return last != lines.rend() ? *last : std::string();
}

// Fills in how the run left each planned device, from what the run reported of it and from
// the list the wizard rebuilt after the run.
void ApplyRun(std::vector<DeviceResult>& results, const HeadlessView& view) {
    for (DeviceResult& result : results) {
        if (!result.Planned())
            continue;
        const RowReport& row = *result.row;
        const auto found = view.Runs().find(row.row);
        if (found == view.Runs().end() || !found->second.ended) {
            result.outcome = Outcome::Failed;
            result.step = "run";
            result.message = "the run ended before it was done with this device";
            if (!view.Errors().empty())
                result.message += ": " + view.Errors().back();
            if (found != view.Runs().end())
                result.log = found->second.log;
            continue;
        }
        const DeviceRunRecord& record = found->second;
        result.log = record.log;
        // A device left at Programming also counts as programmed, so its AFTER column is filled
        // even though it failed.
        result.programmed =
            record.step == DeviceRunStep::Programmed || record.step == DeviceRunStep::Programming;
        if (record.step != DeviceRunStep::Programmed) {
            result.outcome = Outcome::Failed;
            result.step = StepName(record.step);
            result.message = LastNonEmpty(record.log);
            // For NotStarted, the fixed message replaces whatever the log said; for the other
            // steps, the fallbacks only fill an empty message.
            if (record.step == DeviceRunStep::NotStarted)
                result.message = "not programmed: an earlier card of the run failed";
            else if (record.step == DeviceRunStep::FirmwareLookup && result.message.empty())
                result.message = "no firmware index of the folder lists the device";
            else if (result.message.empty())
                result.message = "programming failed";
            continue;
        }
        // Programmed: the outcome is how the device came back, as the run read it again.
        if (!record.check) {
            result.outcome = Outcome::Failed;
            result.step = "verify";
            result.message = "the run did not read the device again after its restart";
            continue;
        }
        const DeviceCheck& check = *record.check;
        // kUnknownVersion leaves firmware_after unset, so the JSON shows null and the table shows
        // the unknown marker.
        if (check.firmware != kUnknownVersion)
            result.firmware_after = check.firmware;
        result.message = LastNonEmpty(record.log);
        switch (check.outcome) {
            case DeviceCheckOutcome::Verified:
                result.outcome = Outcome::Updated;
                break;
            case DeviceCheckOutcome::NotBack:
                result.outcome = Outcome::Failed;
                result.step = "restart";
                break;
            case DeviceCheckOutcome::OtherVersion:
                result.outcome = Outcome::Failed;
                result.step = "verify";
                break;
        }
    }
}

// A result without a row comes from a selector that matched no device, so the selector is reported
// in place of the device.
ordered_json ResultJson(const DeviceResult& result) {
    ordered_json j;
    j["status"] = OutcomeName(result.outcome);
    if (result.row) {
        j["device"] = RowJson(*result.row);
        j["firmware_before"] = result.row->firmware;
        j["firmware_offered"] = result.row->offered;
    } else {
        j["device"] = nullptr;
        j["selector"] = result.selector;
    }
    j["firmware_after"] =
        result.firmware_after ? ordered_json(*result.firmware_after) : ordered_json(nullptr);
    j["programmed"] = result.programmed;
    j["step"] = result.step;
    j["message"] = result.message;
    j["log"] = result.log;
    return j;
}

// Serial selectors are added before type selectors. The folder is checked before the Wizard is
// built, so an unusable folder stops the command before any library is used.
int UpdateCommand(const Options& options, std::ostream& out, std::ostream& err) {
    std::vector<Selector> selectors;
    for (const std::string& serial : options.serials)
        selectors.push_back({Selector::By::Serial, serial});
    for (const std::string& type : options.types)
        selectors.push_back({Selector::By::Type, type});
    // HoldsAnIndex uses relative paths, so it must run after EnterFolder succeeds.
    if (!EnterFolder(options, err) || !HoldsAnIndex(options, err))
        return kExitFolderUnusable;

    Wizard wizard(options);
    // Each log line leaves at once, so that a script follows the run as it goes.
    if (!options.json)
        wizard.View().on_log_line = [&out](const std::string& line) { out << line << std::endl; };
    wizard.Form().FormShow();
    ReportErrors(wizard.View(), err);
    const std::string network_library = NetworkLibrary(wizard.Form(), err);
    const std::vector<RowReport> before =
        ReportsOf(wizard.Form().List(), wizard.Form().Catalogue());
    std::vector<DeviceResult> results = MakePlan(before, selectors, options.force);
    const bool any_planned = std::any_of(results.begin(), results.end(),
                                         [](const DeviceResult& r) { return r.Planned(); });

    if (!options.dry_run && any_planned) {
        TMainForm& form = wizard.Form();
        // Only the planned rows are checked before ProgramBtnClick, so the run programs just those
        // rows.
        for (const DeviceResult& result : results) {
            if (result.Planned())
                form.List().SetChecked(result.row->row, true);
        }
        // Errors from before the run were already written by ReportErrors; only those added during
        // the run are written below.
        const std::size_t errors_before = wizard.View().Errors().size();
        // ResetRun clears the previous run records before the run, and Flush follows it, so
        // ApplyRun reads only this run's records.
        wizard.View().ResetRun();
        form.ProgramBtnClick();
        wizard.View().Flush();
        for (std::size_t i = errors_before; i < wizard.View().Errors().size(); ++i)
            err << kProgramName << ": " << wizard.View().Errors()[i] << '\n';
        ApplyRun(results, wizard.View());
    }
    const Summary summary = Summarise(results);
    const int status = ExitStatusOf(summary);

    if (options.json) {
        ordered_json j;
        j["folder"] = std::filesystem::current_path().string();
        j["network_library"] = PathOrNull(network_library);
        j["dry_run"] = options.dry_run;
        // changed is true as soon as one device counts as programmed, even if that device then
        // failed.
        j["changed"] = summary.programmed > 0;
        j["summary"] = {{"updated", summary.updated},           {"failed", summary.failed},
                        {"not_found", summary.not_found},       {"current", summary.current},
                        {"would_update", summary.would_update}, {"skipped", summary.skipped},
                        {"programmed", summary.programmed}};
        j["exit_status"] = status;
        j["devices"] = ordered_json::array();
        for (const DeviceResult& result : results)
            j["devices"].push_back(ResultJson(result));
        j["log"] = wizard.View().Log();
        j["notices"] = wizard.View().Notices();
        j["errors"] = wizard.View().Errors();
        out << ReportText(j) << '\n';
        return status;
    }

    for (const std::string& notice : wizard.View().Notices())
        out << "Note: " << notice << '\n';
    std::vector<std::vector<std::string>> table;
    for (const DeviceResult& result : results) {
        // With no row, the selector could not be matched, so its row shows the selector and "not
        // found".
        if (!result.row) {
            table.push_back({result.selector, "", "", "", "not found", result.message});
            continue;
        }
        const RowReport& row = *result.row;
        std::string detail = result.message;
        // The step prefixes the detail only for failed results, for example "restart: ...".
        if (result.outcome == Outcome::Failed && !result.step.empty())
            detail = result.step + ": " + detail;
        // AFTER stays empty for devices that were not programmed; a programmed device whose
        // version was not read back shows kUnknownVersion.
        const std::string after =
            result.programmed ? result.firmware_after.value_or(kUnknownVersion) : "";
        table.push_back(
            {row.name, row.serial, row.firmware, after, OutcomeName(result.outcome), detail});
    }
    if (table.empty()) {
        out << "No devices found.\n";
    } else {
        PrintTable(out, {"DEVICE", "SERIAL", "BEFORE", "AFTER", "RESULT", "DETAIL"}, table);
    }
    out << (options.dry_run ? "Dry run: " : "") << summary.would_update << " to update, "
        << summary.updated << " updated, " << summary.failed << " failed, " << summary.not_found
        << " not found, " << summary.current << " up to date, " << summary.skipped
        << " not updatable\n";
    return status;
}

std::string Footer() {
    return "FIRMWARE FOLDER\n"
           "  The folder the wizard works in: readme.txt, the card folders mpelko, pcie, sarn,\n"
           "  sarnv2 with their index files and images, and qz_firm/qz_flash.ini for network\n"
           "  devices. Cards are found through the CAN library (PELKO_DEVICE_NAMESPACE names\n"
           "  the device folder, /dev by default); network devices by a DNS-SD scan.\n\n"
           "AFTER AN UPDATE\n"
           "  Every programmed device is read again: a card after its restart, a network\n"
           "  device once it answers the scans again (--restart-timeout, default 120000 ms).\n"
           "  A device is 'updated' only when it then runs the offered firmware; otherwise it\n"
           "  failed at step 'restart' (it did not come back) or 'verify' (another version).\n\n"
           "EXIT STATUS\n"
           "  0  every selected device is on the offered firmware (or would be updated, with\n"
           "     --dry-run); 'list' always, once the folder could be used\n"
           "  1  a selected device failed (its step and message are in the report)\n"
           "  2  the command line cannot be understood\n"
           "  3  a selected device was not found, and none failed\n"
           "  4  the firmware folder cannot be used (for 'update': it holds no index file)\n";
}

// The scan timeout must lie between 1 and 600000 ms; CLI11 rejects other values as a usage error.
void AddCommonOptions(CLI::App& command, Options& options) {
    command.add_option("-f,--folder", options.folder, "Firmware folder (default: the working one)");
    command
        .add_option("-t,--scan-timeout", options.scan_timeout_ms,
                    "Network scan in milliseconds (default 1000)")
        ->check(CLI::Range(1u, 600000u));
    command.add_flag("--json", options.json, "Print JSON for programs instead of a table");
}

}  // namespace

// The return value is the process exit status. Parse errors give kExitUsage; any std::exception
// thrown inside a command, such as a filesystem or JSON error, gives kExitDeviceFailed.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app(
        "Lists the devices of this bench and updates their firmware from a firmware folder, "
        "with the wizard's rules and programming run, without a window.",
        kProgramName);
    // Exactly one subcommand must be given; without one, parsing fails with kExitUsage.
    app.require_subcommand(1);
    app.footer(Footer());
    app.set_version_flag("-V,--version", PELKOFLASH_VERSION_LINE("pelkoflash_headless"));
    // A single Options is shared, as only one subcommand can be parsed.
    Options options;

    CLI::App* list = app.add_subcommand(
        "list", "List the devices as the wizard does: firmware, offered firmware, updatable");
    AddCommonOptions(*list, options);

    CLI::App* update = app.add_subcommand(
        "update",
        "Update every updatable device that does not run the offered firmware, or the chosen "
        "ones; one device after the other, with the wizard's log");
    AddCommonOptions(*update, options);
    update->add_option("-s,--serial", options.serials,
                       "Only the device with this serial number (repeatable)");
    update->add_option("--type", options.types,
                       "Only devices of this family (zbusy, zbusyr, zbusf, zbusl, qzdll), kind "
                       "(card, network) or name (repeatable)");
    update->add_flag("-n,--dry-run", options.dry_run, "Scan and report the plan; program nothing");
    update->add_flag("--force", options.force,
                     "Program the selected devices even when they run the offered firmware");
    update
        ->add_option("--restart-timeout", options.restart_timeout_ms,
                     "How long to wait for each updated network device to answer again after "
                     "its restart, in milliseconds (default 120000; 0 skips the wait)")
        ->check(CLI::Range(0u, 3600000u));
    update->add_flag("--no-wait", options.no_wait,
                     "Do not wait for updated network devices to restart: they are reported "
                     "as failed at step restart, their firmware not read back");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitSuccess;
    } catch (const CLI::CallForVersion&) {
        out << app.version() << '\n';
        return kExitSuccess;
    } catch (const CLI::ParseError& error) {
        for (CLI::App* command : {list, update}) {
            if (command->parsed() && error.get_name() == "CallForHelp") {
                out << command->help();
                return kExitSuccess;
            }
        }
        err << kProgramName << ": " << error.what() << "\nRun '" << kProgramName
            << " --help' for the usage.\n";
        return kExitUsage;
    }
    try {
        if (list->parsed())
            return ListCommand(options, out, err);
        // Any command that is not list must be update, since exactly one subcommand is required.
        return UpdateCommand(options, out, err);
    } catch (const std::exception& error) {
        err << kProgramName << ": " << error.what() << '\n';
        return kExitDeviceFailed;
    }
}

}  // namespace pelkoflash_gui::headless
