/*
 * Implements "qzctl update", which sends one firmware image to one or many devices and reports
 * each outcome. run_update works through a fixed order: it validates the selector and the version
 * check, reads the image into memory, scans and selects devices with duplicates removed, and picks
 * a progress display. Then fleet_update::update runs up to --jobs transfers and returns one
 * Outcome per device in selection order. The results are printed as JSON or as a summary, every
 * failure is written to stderr, and the first failing device in list order decides the exit code.
 * Input errors are raised as api::Failure before any scan, so a bad argument or file never touches
 * a device.
 */
#include "api.h"
#include "commands/commands.h"
#include "exit_status.h"
#include "fleet_update.h"
#include "product_numbers.h"
#include "progress.h"
#include "selection.h"
#include "terminal_text.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>

namespace qzctl::commands {

namespace {

// Used as the --jobs default, which the help text also states as 4.
constexpr std::size_t kDefaultJobs = 4;
// The most any device can take: 65536 chunks (the chunk index is 16 bits) of at most 4088 bytes.
constexpr std::uint64_t kMaxFirmwareBytes = 65536ull * 4088ull;

// 120000 ms is two minutes.
constexpr uint32_t kDefaultRestartTimeoutMs = 120000;
// 3600000 ms is one hour, the upper bound of the --restart-timeout range check.
constexpr uint32_t kLongestRestartTimeoutMs = 3600000;
constexpr std::size_t kMaxVersionBytes = 127;  // a device text

// Plain option storage bound directly by CLI11, with defaults matching the help text.
// expect_version stays empty unless given.
struct UpdateOptions {
    std::string file;
    std::size_t jobs = kDefaultJobs;
    bool json = false;
    bool allow_empty = false;
    bool no_wait = false;
    std::optional<std::string> expect_version;
    uint32_t restart_timeout_ms = kDefaultRestartTimeoutMs;
};

// The verification asked for, checked before anything is read or scanned.
fleet_update::Verification verification_of(const UpdateOptions& options) {
    // Version checks run only when --expect-version is given. They refuse texts that could never
    // match a read-back: use with --no-wait, an empty text, more than 127 bytes, or invalid UTF-8.
    if (options.expect_version) {
        const std::string& version = *options.expect_version;
        const auto usage = [](const std::string& why) {
            return api::Failure(exit_status::kUsage, "--expect-version: " + why);
        };
        if (options.no_wait)
            throw usage("checking the version needs the wait; leave out --no-wait");
        if (version.empty())
            throw usage("an empty version can never be read back");
        if (version.size() > kMaxVersionBytes) {
            throw usage("a device's version has at most " + std::to_string(kMaxVersionBytes) +
                        " bytes; the one given has " + std::to_string(version.size()));
        }
        if (terminal_text::first_invalid_utf8(version)) {
            throw usage("\"" + terminal_text::printable(version) +
                        "\" is not valid UTF-8, which no device reports");
        }
    }
    // With --no-wait, wait is false and no expected version can be set, because that combination
    // was refused above.
    fleet_update::Verification verification;
    verification.wait = !options.no_wait;
    verification.expected_version = options.expect_version;
    verification.restart_timeout = std::chrono::milliseconds(options.restart_timeout_ms);
    return verification;
}

std::string too_large(const std::string& what) {
    return what + " is larger than " + std::to_string(kMaxFirmwareBytes) +
           " bytes, the most a firmware transfer can carry";
}

// Reads firmware given as "-" from standard input, never more than a transfer can carry.
std::vector<uint8_t> read_standard_input() {
    // Typed bytes are no firmware, and the wait for an end of input would look like a hang.
    if (::isatty(STDIN_FILENO) != 0) {
        throw api::Failure(exit_status::kUsage,
                           "standard input is a terminal; pipe the firmware in or name its file");
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        // The limit is checked before the append, so memory never grows past kMaxFirmwareBytes.
        // Input of exactly 267911168 bytes is accepted, and one more byte is refused.
        if (bytes.size() + n > kMaxFirmwareBytes)
            throw api::Failure(exit_status::kFailure, too_large("firmware from standard input"));
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read marks end of input or an error. ferror below tells the two apart, so a read
        // error is not mistaken for a complete image.
        if (n < sizeof chunk)
            break;
    }
    if (std::ferror(stdin))
        throw api::Failure(exit_status::kFailure, "cannot read firmware from standard input");
    return bytes;
}

// Reads the firmware file once, for every device of the run. Only a regular file is read, and its
// size is checked first: a FIFO would block, a device would never end, a huge file would exhaust
// memory before any device refused it.
std::vector<uint8_t> read_firmware_file(const std::string& file) {
    const std::string what = "firmware file \"" + terminal_text::printable(file) + "\"";
    // O_NONBLOCK lets opening a FIFO with no writer return at once instead of blocking, so the
    // fstat check below can reject it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw api::status_failure(what, QZ_STATUS_FILE_OPEN_ERROR);
    struct stat info {};
    // If fstat itself fails, info stays zeroed, folder is false, and the error is reported as
    // FILE_OPEN_ERROR. A directory is reported as FILE_READ_ERROR.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        throw api::status_failure(what + " is not a regular file",
                                  folder ? QZ_STATUS_FILE_READ_ERROR : QZ_STATUS_FILE_OPEN_ERROR);
    }
    // Size is checked from fstat before allocating, so an oversized file is refused without
    // reading any of it.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFirmwareBytes) {
        ::close(fd);
        throw api::status_failure(too_large(what), QZ_STATUS_FILE_READ_ERROR);
    }
    // Exactly st_size bytes are read. A file that shrinks meanwhile ends the loop on a zero-length
    // read and is reported by the used check. Bytes added after fstat are not read.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        // A read interrupted by a signal is retried rather than treated as end of file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (used != bytes.size())
        throw api::status_failure(what, QZ_STATUS_FILE_READ_ERROR);
    return bytes;
}

fleet_update::Firmware load_firmware(const UpdateOptions& options) {
    const bool from_stdin = options.file == "-";
    auto bytes = from_stdin ? read_standard_input() : read_firmware_file(options.file);
    // The empty check runs after reading and before the scan, for both file and stdin input,
    // unless --allow-empty is given.
    if (bytes.empty() && !options.allow_empty) {
        throw api::Failure(
            exit_status::kFailure,
            (from_stdin ? std::string("firmware from standard input")
                        : "firmware file \"" + terminal_text::printable(options.file) + "\"") +
                " is empty; nothing was sent (--allow-empty sends an empty image)");
    }
    return fleet_update::Firmware::from_bytes(std::move(bytes));
}

// Builds the text shown in progress lines and failure messages, for example "[3] serial " followed
// by the formatted serial number. The serial starts at 0 and is filled by the device call.
std::string label(const selection::SelectedDevice& selected) {
    uint64_t serial = 0;
    qz_device_get_serial_number(selected.device, &serial);
    return "[" + std::to_string(selected.index) + "] serial " +
           product_numbers::format_serial(serial);
}

// Formats with one decimal, so 3400 ms becomes "3.4 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(duration.count()) / 1000.0
         << " s";
    return text.str();
}

// selected[i] and outcomes[i] describe the same device, because update returns outcomes in the
// order of the handles built from selected. EAN and serial are read again from each handle for the
// entry.
void print_json(std::ostream& out, const std::vector<selection::SelectedDevice>& selected,
                const std::vector<fleet_update::Outcome>& outcomes,
                std::chrono::milliseconds duration) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[i];
        uint64_t serial = 0;
        uint64_t ean = 0;
        qz_device_get_serial_number(selected[i].device, &serial);
        qz_device_get_ean(selected[i].device, &ean);
        // failed counts every outcome that did not succeed, so "updated" below counts both
        // verified and sent outcomes.
        if (!outcome.succeeded())
            ++failed;
        const auto text_or_null = [](const std::optional<std::string>& text) {
            return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
        };
        nlohmann::ordered_json entry{
            {"index", selected[i].index},
            {"ean", product_numbers::format_ean(ean)},
            {"serial_number", product_numbers::format_serial(serial)},
            {"ok", outcome.succeeded()},
            {"outcome", fleet_update::verdict_name(outcome.verdict)},
            {"outcome_text", fleet_update::verdict_text(outcome)},
            {"failed_step", outcome.ok()
                                ? nlohmann::ordered_json(nullptr)
                                : nlohmann::ordered_json(fleet_update::failed_step(outcome))},
            {"version_before", text_or_null(outcome.version_before)},
            {"version_after", text_or_null(outcome.version_after)},
            {"expected_version", text_or_null(outcome.expected_version)},
            {"restart_seconds", static_cast<double>(outcome.restart.count()) / 1000.0},
            {"status", outcome.status},
            {"status_name", exit_status::name(outcome.status)},
            {"result", nullptr},
            {"result_text", fleet_update::outcome_text(outcome)},
            {"total_bytes", outcome.total_bytes},
            {"transferred_bytes", outcome.transferred_bytes},
            {"seconds", static_cast<double>(outcome.duration.count()) / 1000.0}};
        // result stays null unless the outcome carries a device result code.
        if (outcome.result)
            entry["result"] = *outcome.result;
        devices.push_back(std::move(entry));
    }
    // The summary wraps the per-device array with the counts and the wall time of the whole update
    // run.
    const nlohmann::ordered_json summary{
        {"devices", std::move(devices)},
        {"updated", outcomes.size() - failed},
        {"failed", failed},
        {"seconds", static_cast<double>(duration.count()) / 1000.0}};
    // error_handler_t::replace substitutes invalid UTF-8 in device-supplied strings instead of
    // throwing, so the output is still produced.
    out << summary.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// Labels are padded to the longest one so verdicts line up in a column. Each row shows transfer
// time plus restart time.
void print_summary(std::ostream& out, const std::vector<std::string>& labels,
                   const std::vector<fleet_update::Outcome>& outcomes,
                   std::chrono::milliseconds duration) {
    std::size_t failed = 0;
    std::size_t width = 0;
    for (const auto& text : labels)
        width = std::max(width, text.size());
    if (outcomes.size() > 1)
        out << "\nResults:\n";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].succeeded())
            ++failed;
        // With one device the per-device line is skipped, because the closing line already says
        // everything. failed is still counted first.
        if (outcomes.size() == 1)
            continue;
        std::string padded = labels[i];
        padded.resize(width, ' ');
        out << "  " << padded << "  " << fleet_update::verdict_text(outcomes[i]) << " ("
            << seconds_text(outcomes[i].duration + outcomes[i].restart) << ")\n";
    }
    // For example, 5 outcomes with 1 failure print "Updated 4 of 5 devices, 1 failed in 12.3 s."
    const std::size_t updated = outcomes.size() - failed;
    out << "Updated " << updated << " of " << outcomes.size()
        << (outcomes.size() == 1 ? " device" : " devices");
    if (failed > 0)
        out << ", " << failed << " failed";
    out << " in " << seconds_text(duration) << ".\n";
}

int run_update(const Context& context, selection::Selector& selector,
               const UpdateOptions& options) {
    selector.validate();
    // Checked before the firmware is read, so a bad --expect-version fails without reading a large
    // file or stdin.
    const fleet_update::Verification verification = verification_of(options);
    // The image is loaded once, before the scan, and the same Firmware is used for every device.
    const fleet_update::Firmware firmware = load_firmware(options);
    const auto devices = api::DeviceList::scan(context.scan_timeout_ms);
    // select may match several devices, for example with --all. duplicates pairs a later scan
    // index with the first index of the same device, and only the first is updated.
    const auto selection = selector.select(devices);
    const auto& selected = selection.devices;
    if (!context.quiet) {
        for (const auto& [later, first] : selection.duplicates) {
            context.err << "qzctl: device " << later << " is device " << first
                        << " listed again (same EAN and serial number); it is updated once\n";
        }
    }

    // handles and labels are built in the same order as selected, so index i refers to the same
    // device in every vector and in outcomes.
    std::vector<qz_device_t> handles;
    std::vector<std::string> labels;
    for (const auto& device : selected) {
        handles.push_back(device.device);
        labels.push_back(label(device));
    }
    std::unique_ptr<progress::ProgressDisplay> display;
    // JSON and quiet mode get no progress output, which keeps stdout holding only the JSON
    // document. Otherwise per-device bars are used on a terminal and plain lines elsewhere.
    if (context.quiet || options.json) {
        display = progress::silent_display();
    } else if (context.out_is_terminal) {
        display = progress::terminal_display(context.out, labels);
    } else {
        display = progress::plain_display(context.out, labels);
    }

    // The clock covers only fleet_update::update, so reading the file and scanning are not counted
    // in the reported time.
    const auto started = std::chrono::steady_clock::now();
    const auto outcomes =
        fleet_update::update(handles, firmware, options.jobs, verification, *display);
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    if (options.json) {
        print_json(context.out, selected, outcomes, duration);
    } else if (!context.quiet) {
        print_summary(context.out, labels, outcomes, duration);
    }
    // Every failure is reported; the first in list order decides the exit status.
    int exit_code = exit_status::kSuccess;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[i];
        if (outcome.succeeded())
            continue;
        // The default code covers outcomes that are neither Failed nor OtherVersion, which the
        // help maps to "did not come back" (exit 4).
        int code = exit_status::kNotBack;
        context.err << "qzctl: update of " << labels[i] << ": ";
        if (outcome.verdict == fleet_update::Verdict::Failed) {
            context.err << fleet_update::outcome_text(outcome) << "; failed at "
                        << fleet_update::failed_step(outcome) << '\n';
            // A transfer failure maps the device status to an exit code, while the other verdicts
            // use fixed codes.
            code = exit_status::from_status(outcome.status);
        } else {
            context.err << fleet_update::verdict_text(outcome) << '\n';
            if (outcome.verdict == fleet_update::Verdict::OtherVersion)
                code = exit_status::kOtherVersion;
        }
        // Only the first non-updated device in list order sets the exit code. Later failures are
        // still printed but do not change it.
        if (exit_code == exit_status::kSuccess)
            exit_code = code;
    }
    return exit_code;
}

}  // namespace

// Shares the selector and UpdateOptions with the runner in the same way as the other commands.
// This is the only command that passes true to Selector::add_options.
void add_update_command(CLI::App& root, std::vector<Command>& commands) {
    auto selector = std::make_shared<selection::Selector>();
    auto options = std::make_shared<UpdateOptions>();
    CLI::App* update =
        root.add_subcommand("update", "Update the firmware of one device or of every device");
    // FILE is required and positional. "-" is the only value that switches reading to stdin.
    update->add_option("FILE", options->file, "Firmware image; \"-\" reads it from standard input")
        ->required();
    selector->add_options(*update, true);
    // CLI11 rejects values outside 1..256 at parse time, so run_update never sees 0 jobs.
    update->add_option("-J,--jobs", options->jobs, "Devices updated at once with --all (default 4)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{256}));
    update->add_flag("-j,--json", options->json, "Print the results as JSON (no progress display)");
    update->add_flag("--allow-empty", options->allow_empty,
                     "Send an empty image (refused otherwise, before the scan)");
    update->add_option("--expect-version", options->expect_version,
                       "Firmware version each device must run after its update");
    // The range starts at 1 ms, so a zero timeout cannot be given.
    update
        ->add_option("--restart-timeout", options->restart_timeout_ms,
                     "Longest wait, in ms, for a device to come back from its restart "
                     "(default 120000)")
        ->check(CLI::Range(uint32_t{1}, kLongestRestartTimeoutMs));
    // no_wait clears Verification::wait, and verification_of refuses it together with
    // --expect-version.
    update->add_flag("--no-wait", options->no_wait,
                     "Do not wait for the devices to come back: the transfer is the outcome");
    update->footer(R"help(DESCRIPTION
  Sends the firmware image to the chosen device, or with --all to every device the scan finds,
  up to --jobs devices at once. Each device checks the image itself and answers with a result:
  success, transfer error, firmware failed signature check, firmware corrupt, firmware is for
  another device, or unknown firmware update error.
  On a terminal each device has a progress bar; otherwise one line is printed at the start, at
  every further tenth of the transfer, at finalisation and with the result. A summary follows.
  --quiet leaves out progress and results; failures are always reported on standard error.
  A device the scan lists more than once (same EAN and serial number) is updated once.
  After a successful transfer the device restarts. qzctl follows it through repeated scans
  until the device with the same EAN and serial number answers again (at most --restart-timeout
  ms), reads its firmware version and compares it: with --expect-version V it must run V;
  without, it must run another version than before the update (a device that still runs its old
  version, e.g. after an empty image, is not counted; give --expect-version to accept a
  reinstall of the same version). A version that cannot be read is "unknown" and never matches.
  Each device ends as exactly one of: updated and verified; did not come back (exit 4); came
  back with another version (exit 5); failed, with the step (start, chunk N from 0, finalize)
  and the status's exit code. Only "updated and verified" counts as updated. Once qzctl returns,
  the updated devices are back, so a following 'qzctl list' shows them.
  --no-wait skips all that: the device taking the image is the outcome ("sent, not verified").
  The exit status is that of the first device (in list order) that did not count as updated.
  The image is read once, before the scan, and must be a regular file (or "-") of at most
  267911168 bytes (65536 chunks of 4088 bytes); an empty image is refused unless --allow-empty.

JSON
  {"devices": [{"index": 0, "ean": "...", "serial_number": "...", "ok": true,
    "outcome": "verified", "outcome_text": "updated and verified, runs 2.1.0 (was 2.0.0)",
    "failed_step": null, "version_before": "2.0.0", "version_after": "2.1.0",
    "expected_version": "2.1.0", "restart_seconds": 3.4, "status": 0,
    "status_name": "QZ_STATUS_SUCCESS", "result": 0, "result_text": "success",
    "total_bytes": 40960, "transferred_bytes": 40960, "seconds": 0.4}],
   "updated": 1, "failed": 0, "seconds": 3.8}
  "outcome" is one of verified, sent (--no-wait), did_not_come_back, other_version, failed;
  "ok" is true for verified and sent. A version that was not or could not be read is null.

EXAMPLES
  qzctl update fw-2.1.0.bin --index 0 --expect-version 2.1.0
  qzctl update fw-2.1.0.bin --all --jobs 8
  curl -s http://build/fw.bin | qzctl update - --serial 42)help");
    commands.push_back({update, [selector, options](const Context& context) {
                            return run_update(context, *selector, *options);
                        }});
}

}  // namespace qzctl::commands
