/*
 * Programmer drives one device card through EAN reading and firmware programming, using its
 * family's driver rows to find a handle slot in the shared module state. do_program reads the EAN
 * with a short-lived handle and checks the named file before the device is opened for programming.
 * It then opens the programming channel into the slot and hands it to run_programming, leaving it
 * open; cleanup_and_reset later finishes and closes that slot. get_ean, match_ini and do_program
 * answer 0 on success.
 */
#include "pelko_flash/programmer.h"

#include "driver_channel.h"
#include "index_file.h"
#include "input_file/input_file.h"
#include "input_limits.h"
#include "paths.h"
#include "pelko_driver/device.h"
#include "pelko_flash.h"
#include "programming_run.h"

namespace pelko_flash {
namespace {

using platform::input_file::open_regular;
using platform::input_file::OpenFile;
using platform::input_file::Problem;

constexpr int kOpenAttempts = 5;
// Longest index-file name read: a bare name at this limit becomes 511 characters once "./" is put
// in front.
constexpr std::size_t kMaxIndexName = 509;

const char* text_or_empty(const char* text) {
    return text == nullptr ? "" : text;
}

}  // namespace

Programmer::Programmer(Family family, Platform platform)
    : family_(std::move(family)), platform_(std::move(platform)) {
    // Starts from the load defaults, so index mode is on until changed.
    state_.apply_load_defaults();
}

Programmer::~Programmer() = default;

void Programmer::set_filename(const char* name) {
    // Kept whole: a name too long to use is refused when it is used, never cut to another name.
    state_.named_file = text_or_empty(name);
}

// Refuses, with a message, a named file longer than the limit for its mode: kMaxIndexName for a
// bare index name, which later gains "./", otherwise kMaxFileName.
bool Programmer::named_file_fits() {
    const std::string& name = state_.named_file;
    // In index mode a bare name is read as "./" followed by it.
    const std::size_t limit =
        state_.index_mode && !has_separator(name) ? kMaxIndexName : kMaxFileName;
    if (name.size() <= limit)
        return true;
    sink_.emit("Error: %s name '%s' is %zu characters long; at most %zu are read.\n",
               state_.index_mode ? "Index file" : "File", printable(name).c_str(), name.size(),
               limit);
    return false;
}

// Answers the handle slot for a driver row and card, or null when either index is out of range;
// the pointer refers into state_.channel_handles.
std::unique_ptr<platform::pelko_driver::Device>* Programmer::slot(const DriverRow& driver,
                                                                  int card) {
    if (card < 0 || card >= kCardsPerRow || driver.row < 0 || driver.row >= kChannelRows)
        return nullptr;
    return &state_.channel_handles[static_cast<std::size_t>(driver.row)]
                                  [static_cast<std::size_t>(card)];
}

// Keeps the system's text for the error in the state and emits it; a driver name selects the
// standard heading, otherwise format_head is shown as the heading.
void Programmer::report_open_failure(const char* format_head, const char* driver, int error) {
    state_.system_error_text = platform::pelko_driver::system_error_text(error);
    constexpr const char* kTail =
        "Check that the device is connected and online, and that no other application\nis using "
        "the device.\n";
    if (driver != nullptr) {
        sink_.emit("Failed to open the device driver %s.\nError code 0x%08x: %s%s", driver,
                   static_cast<unsigned>(error), state_.system_error_text.c_str(), kTail);
    } else {
        sink_.emit("%s\nError code 0x%08x: %s%s", format_head, static_cast<unsigned>(error),
                   state_.system_error_text.c_str(), kTail);
    }
}

int Programmer::get_ean(const char* driver_name, int card, std::uint32_t* ean_lo,
                        std::uint32_t* ean_hi) {
    const char* driver = text_or_empty(driver_name);
    // A failed read must not leave an earlier device's EAN behind for the caller to act on.
    if (ean_lo != nullptr)
        *ean_lo = 0;
    if (ean_hi != nullptr)
        *ean_hi = 0;
    int error = 0;
    std::unique_ptr<Device> device = open_device(*this, driver, card, false, kOpenAttempts, error);
    if (device == nullptr) {
        report_open_failure(nullptr, driver, error);
        return 1;
    }
    const DriverRow& row = *family_.find(driver);
    // The slot holds the information handle for the length of the query. A channel still open in
    // it is closed rather than lost.
    std::unique_ptr<Device>& handle = *slot(row, card);
    handle = std::move(device);
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    // read_card_ean answering -2 is reported as a lost device and any other nonzero code as a
    // failed card read; the handle is released before either check.
    const int result = read_card_ean(*this, *handle, row.remote, lo, hi);
    handle.reset();
    if (result == -2) {
        sink_.emit(
            "Failed to read EAN from the device.\nProbably because the device is no longer "
            "connected.\n"
            "Check that the device is online and try again.\n");
        return 1;
    }
    if (result != 0) {
        sink_.emit(
            "Failed to read the card information from the device.\n"
            "Check that the device is online and try again.\n");
        return 1;
    }
    if (ean_lo != nullptr)
        *ean_lo = lo;
    if (ean_hi != nullptr)
        *ean_hi = hi;
    return 0;
}

// Answers 0 when the index file has an entry for the EAN pair, -1 otherwise; the version-check
// values are cleared first, so a refused name leaves them at zero.
int Programmer::match_ini(const char* index_file, std::uint32_t ean_lo, std::uint32_t ean_hi) {
    state_.check_major = state_.check_minor = state_.check_build = 0;
    const std::string given = text_or_empty(index_file);
    if (given.size() > kMaxIndexName)
        return -1;  // a cut name would be another file
    // A bare name such as "img.ini" is looked up as "./img.ini"; a name like "dir\img.ini" keeps
    // its folder and becomes "dir/img.ini".
    const std::string name = in_current_folder(given);
    return find_entry(state_, native_path(name), ean_lo, ean_hi) ? 0 : -1;
}

int Programmer::do_program(const char* driver_name, int card) {
    const char* driver = text_or_empty(driver_name);
    state_.device_ean_lo = state_.device_ean_hi = 0;
    // get_ean has already emitted its own message, so a failure only returns 1 here.
    if (get_ean(driver, card, &state_.device_ean_lo, &state_.device_ean_hi) == 1)
        return 1;
    sink_.emit("\n");

    // With an asserted EAN nothing is programmed: the exit request carries 0 when the device's EAN
    // equals the asserted pair and 1 otherwise.
    if (state_.assert_ean_set) {
        const bool same = state_.device_ean_lo == state_.assert_ean_lo &&
                          state_.device_ean_hi == state_.assert_ean_hi;
        throw ExitRequest{same ? 0 : 1};
    }

    // The named file is looked at before the device is opened for programming: a name too long
    // to read, a FIFO, a device or a huge file is refused here rather than read with the device
    // waiting.
    if (!named_file_fits())
        return 1;
    // The "./" prefix is stored back into named_file, so every later message and the entry lookup
    // below use the prefixed name.
    if (state_.index_mode) {
        if (!has_separator(state_.named_file))
            state_.named_file = "./" + state_.named_file;
        const std::string index = native_path(state_.named_file);
        // The index file is checked against kMaxIndexFileBytes; a refusal emits the reason and
        // then the usual no-entry message.
        if (OpenFile check = open_regular(index, kMaxIndexFileBytes); !check.ok()) {
            sink_.emit("Error: Index file '%s' %s.\n", state_.named_file.c_str(),
                       check.reason.c_str());
            sink_.emit("Can't find entry for EAN=%08x%08x in index file '%s'.\n",
                       state_.device_ean_hi, state_.device_ean_lo, state_.named_file.c_str());
            return 1;
        }
    } else if (OpenFile check = open_regular(state_.named_file, kMaxImageFileBytes); !check.ok()) {
        const char* name = state_.named_file.c_str();
        sink_.emit("Loading image file '%s'...\n", name);
        if (check.problem == Problem::cannot_open)
            sink_.emit("Error: Unable to open file '%s'\n", name);
        else
            sink_.emit("Error: File '%s' %s.\n", name, check.reason.c_str());
        sink_.emit("Error: Unable to open file '%s' (r=%d)\n", name, -1);
        return 1;
    }

    int error = 0;
    // Only now is the device opened for programming; the handle moves into the card's slot and
    // stays there after run_programming, for cleanup_and_reset to close.
    std::unique_ptr<Device> device = open_device(*this, driver, card, true, kOpenAttempts, error);
    if (device == nullptr) {
        report_open_failure("Failed to open the device driver (third attempt).", nullptr, error);
        return 1;
    }
    std::unique_ptr<Device>& handle = *slot(*family_.find(driver), card);
    handle = std::move(device);

    std::string image_path = state_.named_file;
    if (state_.index_mode) {
        // The index file is read again, now with the device's EAN, to name the image; an entry
        // naming more than kMaxFileName characters is refused rather than cut.
        std::optional<std::string> file = find_entry(state_, native_path(state_.named_file),
                                                     state_.device_ean_lo, state_.device_ean_hi);
        if (!file) {
            sink_.emit("Can't find entry for EAN=%08x%08x in index file '%s'.\n",
                       state_.device_ean_hi, state_.device_ean_lo, state_.named_file.c_str());
            return 1;
        }
        if (file->size() > kMaxFileName) {
            sink_.emit(
                "Error: The entry for EAN=%08x%08x in index file '%s' names a file of %zu "
                "characters ('%s'); at most %zu are read.\n",
                state_.device_ean_hi, state_.device_ean_lo, state_.named_file.c_str(), file->size(),
                printable(*file).c_str(), kMaxFileName);
            return 1;
        }
        image_path = native_path(*file);
    }
    // 0 when run_programming succeeds, 1 otherwise; the channel stays open in both cases.
    return run_programming(*this, *handle, image_path) ? 0 : 1;
}

// Answers 1 when an open handle was found for the driver and card, then finished and closed, and 0
// when there was nothing to clean up, including an unknown driver or an out-of-range card.
int Programmer::cleanup_and_reset(const char* driver_name, int card) {
    const DriverRow* row = family_.find(text_or_empty(driver_name));
    if (row == nullptr)
        return 0;
    std::unique_ptr<Device>* handle = slot(*row, card);
    if (handle == nullptr || *handle == nullptr)
        return 0;
    finish_programming(*this, **handle);
    handle->reset();
    return 1;
}

}  // namespace pelko_flash
