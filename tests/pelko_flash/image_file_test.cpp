/*
 * Checks the CRC-32 helper and load_image. A good image is copied into ModuleState along with its
 * two EAN halves. Each kind of broken image prints one specific error line, followed by the same
 * closing "Unable to open" line. Missing files, things that are not regular files and files over
 * 64 MiB are refused before they are read. The ImageLoad fixture writes the bytes to fw.img in a
 * scratch folder, clears the captured output and calls load_image with a sink that forwards to
 * capture_sink.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "crc32.h"
#include "image_file.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;

// "123456789" is the standard CRC-32 check input and 0xCBF43926 its published result. An empty
// buffer, even with a null pointer, yields 0.
TEST(Crc32, MatchesTheStandardCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

class ImageLoad : public ::testing::Test {
protected:
    // Each call overwrites fw.img and clears the capture first, so captured().all holds only this
    // load's messages.
    bool load(const std::vector<std::uint8_t>& bytes) {
        write_file(folder.path() / "fw.img", bytes);
        captured() = {};
        return load_image(state, sink, "fw.img");
    }

    ScratchFolder folder;
    ModuleState state;
    MessageSink sink;
    // The sink must point at capture_sink before any load, or the expected message text would
    // never reach captured().
    void SetUp() override { sink.set(&capture_sink); }
};

TEST_F(ImageLoad, GoodImageIsKeptWithItsEanAndVersion) {
    ImageSpec fields;
    fields.ean_hi = 0x12;
    fields.ean_lo = 0xABCDEF01;
    fields.version = 0x0305000C;
    const auto bytes = make_image(fields);
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(captured().all,
              "Loading image file 'fw.img'...\nEAN 00000012abcdef01\nVer 0305000c\n\n");
    EXPECT_EQ(state.image_size, bytes.size());
    EXPECT_EQ(state.image_data, bytes);
    EXPECT_EQ(state.image_ean_hi, 0x12u);
    EXPECT_EQ(state.image_ean_lo, 0xABCDEF01u);
}

// Only the length the header declares is checked, so a changed trailer word still loads.
TEST_F(ImageLoad, TrailingBytesAreNotExamined) {
    ImageSpec fields;
    fields.trailer = 0x01020304;
    EXPECT_TRUE(load(make_image(fields)));
}

TEST_F(ImageLoad, FailuresAreReportedInTheirFixedOrder) {
    // Sizes in the cases below follow from this image: the header takes 60 bytes, because shorter
    // files report "expected 60". The length field sits at bytes 8 to 11, and the header plus 100
    // data bytes makes 160.
    const std::vector<std::uint8_t> good = make_image({});  // 100 data bytes: 160 bytes
    // Copies the good image and applies one change to the copy, so every case starts from the same
    // valid bytes.
    auto with = [&](auto change) {
        auto bytes = good;
        change(bytes);
        return bytes;
    };
    ImageSpec format3;
    format3.format = 3;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string line;
    } cases[] = {
        {"one byte too many", with([](auto& b) { b.push_back(0); }),
         "Error: File 'fw.img' was truncated, got 161 expected 160\n"},
        {"one byte short", with([](auto& b) { b.pop_back(); }),
         "Error: File 'fw.img' was truncated, got 159 expected 160\n"},
        {"no length field", {1, 2, 3}, "Error: File 'fw.img' was truncated, got 3 expected 60\n"},
        {"empty", {}, "Error: File 'fw.img' was truncated, got 0 expected 60\n"},
        {"huge length field", with([](auto& b) { b[8] = b[9] = b[10] = b[11] = 0xFF; }),
         "Error: File 'fw.img' was truncated, got 160 expected 4294967355\n"},
        {"header byte changed", with([](auto& b) { b[30] ^= 1; }),
         "Error: File 'fw.img' has a corrupt header.\n"},
        {"header CRC changed", with([](auto& b) { b[52] ^= 0x80; }),
         "Error: File 'fw.img' has a corrupt header.\n"},
        {"wrong format and broken header", with([](auto& b) { b[12] = 3; }),
         "Error: File 'fw.img' has a corrupt header.\n"},
        {"format 3", make_image(format3), "Error: File 'fw.img' is not a valid image.\n"},
        {"data byte changed", with([](auto& b) { b[100] ^= 0x10; }),
         "Error: File 'fw.img' is corrupted.\n"},
        {"data CRC changed", with([](auto& b) { b[48] ^= 1; }),
         "Error: File 'fw.img' has a corrupt header.\n"},
    };
    // The expected lines fix the order of the checks: size first, then header CRC, then format,
    // then data CRC. So format 3 with a broken header reports the header. A length field of
    // 0xFFFFFFFF plus the 60 header bytes gives 4294967355, which shows the sum is not cut to 32
    // bits. A change at byte 48 is caught as a header error, so that byte lies under the header
    // CRC.
    for (const auto& c : cases) {
        EXPECT_FALSE(load(c.bytes)) << c.name;
        EXPECT_EQ(captured().all, "Loading image file 'fw.img'...\n" + c.line +
                                      "Error: Unable to open file 'fw.img' (r=-1)\n")
            << c.name;
        // A failed load still leaves image_size at the size of the bytes it read, so the state
        // never keeps the previous image's size.
        EXPECT_EQ(state.image_size, c.bytes.size()) << c.name << ": the earlier image is replaced";
    }
}

// An absent file gets its own line before the common closing line.
TEST_F(ImageLoad, MissingAndUnreadableFiles) {
    captured() = {};
    EXPECT_FALSE(load_image(state, sink, "absent.img"));
    EXPECT_EQ(captured().all,
              "Loading image file 'absent.img'...\nError: Unable to open file 'absent.img'\n"
              "Error: Unable to open file 'absent.img' (r=-1)\n");

    // What is not a regular file, or is larger than any image, is refused before it is read: a
    // FIFO would block, a device would never end.
    std::filesystem::create_directory(folder.path() / "folder.img");
    ASSERT_EQ(::mkfifo((folder.path() / "fifo.img").c_str(), 0600), 0);
    {
        std::ofstream huge(folder.path() / "huge.img", std::ios::binary);
        // Seeking to 64 MiB and writing one byte makes the file 67108865 bytes, exactly one byte
        // over the 67108864 limit in the message.
        huge.seekp((64 << 20) + 1 - 1);
        huge.put('\0');
    }
    // /dev/zero stands for a device that never reaches end of file. It is refused as not a regular
    // file before any read.
    for (const char* name : {"folder.img", "fifo.img", "/dev/zero", "huge.img"}) {
        captured() = {};
        EXPECT_FALSE(load_image(state, sink, name));
        const std::string problem = std::string(name) == "huge.img"
                                        ? "is larger than 67108864 bytes"
                                        : "is not a regular file";
        EXPECT_EQ(captured().all, "Loading image file '" + std::string(name) +
                                      "'...\nError: File '" + name + "' " + problem +
                                      ".\nError: Unable to open file '" + name + "' (r=-1)\n");
    }
}

}  // namespace
}  // namespace pelko_flash
