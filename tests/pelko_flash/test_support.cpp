/*
 * Builds the inputs and probes that the flash programmer tests share. It makes image byte vectors
 * with a 56-byte header carrying two CRC-32 values, writes files after creating their folders, and
 * keeps one process-wide record of sink texts. It also moves the process into a temporary current
 * directory, starts a device lab from JSON strings, and filters or polls what the lab recorded.
 * TestProgrammer connects capture_sink to a new programmer and then clears the record, so a test
 * reads captured() after its own programmer calls. start_lab points PELKO_DEVICE_NAMESPACE at the
 * lab folder before it constructs the lab.
 */
#include "test_support.h"

#include <zlib.h>

#include "pelko_driver/requests.h"

namespace pelko_flash::testing {

namespace {

// Stores value little-endian, lowest byte first, so 0x03060010 becomes 10 00 06 03. It uses
// operator[], so offset + 4 must not exceed the vector's size.
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Header layout: the magic is at 0, the data length at 8, the 16-bit format at 12-13, the EAN
// halves at 16 and 20 and the version at 24. Bytes 28-47 stay zero. The data CRC is at 48, and the
// CRC of bytes 0-51 is at 52. The data and a 4-byte trailer follow, so the default 100 data bytes
// give 56 + 100 + 4 = 160 bytes.
std::vector<std::uint8_t> make_image(const ImageSpec& fields) {
    std::vector<std::uint8_t> bytes(56, 0);
    for (std::size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>("PKIMAGE1"[i]);
    put32(bytes, 8, static_cast<std::uint32_t>(fields.data.size()));
    bytes[12] = static_cast<std::uint8_t>(fields.format);
    bytes[13] = static_cast<std::uint8_t>(fields.format >> 8);
    put32(bytes, 16, fields.ean_hi);
    put32(bytes, 20, fields.ean_lo);
    put32(bytes, 24, fields.version);
    put32(bytes, 48,
          static_cast<std::uint32_t>(
              ::crc32(0, fields.data.data(), static_cast<uInt>(fields.data.size()))));
    // The header CRC covers bytes 0-51, which include the data CRC at 48, so it must be computed
    // after that store or the two would not agree.
    put32(bytes, 52, static_cast<std::uint32_t>(::crc32(0, bytes.data(), 52)));
    bytes.insert(bytes.end(), fields.data.begin(), fields.data.end());
    // Adds four zero bytes so that put32 can write the trailer into the last four positions. The
    // length field at 8 counts only the data.
    bytes.resize(bytes.size() + 4);
    put32(bytes, bytes.size() - 4, fields.trailer);
    return bytes;
}

// Byte i is (i * 7 + 3) mod 256, so indexes 0, 1 and 2 give 3, 10 and 17, and index 36 gives 255.
// Since 7 is odd, each run of 256 bytes holds every value once.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // A bare file name has an empty parent path, so "." is passed instead.
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Holds a single function-local Captured for the whole process, built on first use and shared by
// every sink and every test.
Captured& captured() {
    static Captured instance;
    return instance;
}

// Keeps both the running concatenation and each text as its own entry, so a test can match the
// whole output or single messages.
void capture_sink(const char* text) {
    captured().all += text;
    captured().texts.emplace_back(text);
}

// previous_ is read in the initializer list, before the directory changes, so the destructor can
// return there. mkdtemp replaces the six X's in place and creates the folder, and if it fails the
// process aborts.
ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
    std::string pattern = "/tmp/pelko-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
}

// Returns to the earlier directory before deleting the folder. Errors from remove_all go into
// ignored, so the destructor does not throw.
ScratchFolder::~ScratchFolder() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Pastes the strings in unchanged, so they must already be valid JSON. For example, devices "[]"
// with service "{}" gives {"devices": [], "service": {}}.
std::unique_ptr<pelko_lab::Lab> start_lab(const ScratchFolder& folder, const std::string& devices,
                                          const std::string& service) {
    std::string json = "{\"devices\": " + devices;
    if (!service.empty())
        json += ", \"service\": " + service;
    json += "}";
    std::string dir = (folder.path() / "dev").string();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the lab starts its threads
    ::setenv("PELKO_DEVICE_NAMESPACE", dir.c_str(), 1);
    return std::make_unique<pelko_lab::Lab>(dir, pelko_lab::parse_config(json));
}

// Registers capture_sink and then resets captured(), which drops text left over from an earlier
// test. clock is declared before programmer, so it exists before platform.clock takes its address
// and outlives the programmer.
TestProgrammer::TestProgrammer() {
    Platform platform;
    platform.clock = &clock;
    programmer = std::make_unique<Programmer>(pelko_family(), platform);
    programmer->register_sink(&capture_sink);
    captured() = {};
}

// A negative command keeps every kTrpData request. Otherwise the little-endian word at input byte
// 4 must equal command, and word() throws std::out_of_range for an input shorter than 8 bytes.
std::vector<pelko_lab::RecordedRequest> trpdata_requests(const pelko_lab::Lab& lab,
                                                         const std::string& driver, int card,
                                                         int command) {
    std::vector<pelko_lab::RecordedRequest> selected;
    for (auto& request : lab.requests(driver, card)) {
        if (request.code != platform::pelko_driver::requests::kTrpData)
            continue;
        if (command >= 0 && word(request.input, 4) != static_cast<std::uint32_t>(command))
            continue;
        selected.push_back(std::move(request));
    }
    return selected;
}

// Polls up to 400 times, 5 ms apart (about 2 s), and stops early once the count equals expected.
// Otherwise it returns the last count read, which the caller compares.
int open_handles(const pelko_lab::Lab& lab, const std::string& driver, int card, int expected) {
    int now = lab.report(driver, card).open_now;
    for (int i = 0; i < 400 && now != expected; ++i) {
        ::usleep(5000);
        now = lab.report(driver, card).open_now;
    }
    return now;
}

// Reads what put32 writes: four bytes, lowest first. at() throws std::out_of_range past the end.
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes.at(offset)) |
           static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 |
           static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

}  // namespace pelko_flash::testing
