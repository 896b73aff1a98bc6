#pragma once

// Helpers shared by the flash programmer tests: image files, a lab in a scratch folder, a
// programmer on a fake clock whose sink output is captured.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "pelko_flash/programmer.h"
#include "pelko_lab/lab.h"

namespace pelko_flash::testing {

// A firmware image with correct CRCs; fields may be changed before bytes().
struct ImageSpec {
    std::uint32_t ean_hi = 1;
    std::uint32_t ean_lo = 2;
    std::uint32_t version = 0x03060010;
    std::uint16_t format = 4;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(100, 0xA5);
    std::uint32_t trailer = 0xDEADBEEF;
};
std::vector<std::uint8_t> make_image(const ImageSpec& fields);
std::vector<std::uint8_t> pattern(std::size_t size);  // 0, 1, 2, ... 255, 0, ...
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);

// Everything the sink received, and each text apart.
struct Captured {
    std::string all;
    std::vector<std::string> texts;
};
Captured& captured();
void capture_sink(const char* text);

// A scratch folder that is the current directory while the object lives; removed afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// A lab serving `devices` (a JSON array) and `service` (a JSON object or empty) in
// <scratch>/dev, with PELKO_DEVICE_NAMESPACE pointing there.
std::unique_ptr<pelko_lab::Lab> start_lab(const ScratchFolder& folder, const std::string& devices,
                                          const std::string& service = "");

// A pelko programmer on a fake clock, its sink capturing.
struct TestProgrammer {
    platform::clock::FakeClock clock;
    std::unique_ptr<Programmer> programmer;
    TestProgrammer();
    Programmer* operator->() { return programmer.get(); }
    Programmer& operator*() { return *programmer; }
};

// The TRPDATA requests a device received, optionally only those with one command.
std::vector<pelko_lab::RecordedRequest> trpdata_requests(const pelko_lab::Lab& lab,
                                                         const std::string& driver, int card,
                                                         int command = -1);
// The device's count of open handles once it reaches `expected`, or after 2 s. The lab notices a
// close on its own thread, a moment after the programmer's call returns.
int open_handles(const pelko_lab::Lab& lab, const std::string& driver, int card, int expected);

std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t offset);

}  // namespace pelko_flash::testing
