/*
 * Drives complete programming runs through a TestProgrammer against one lab device: zbusy card 0,
 * EAN high 1 low 2, firmware 1.0.0. Each test checks both the sink text and what the lab recorded.
 * start() launches the lab with extra JSON and writes an image of the given size. It turns index
 * mode off and names fw.img. program() clears the capture and calls do_program. Tests then read
 * trpdata_requests, report and open_handles. A run can leave its programming channel open, so
 * cleanup_and_reset is called before the next run on the same device.
 */
#include <gtest/gtest.h>

#include <array>

#include "pelko_driver/device_namespace.h"
#include "pelko_driver/requests.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;
namespace rq = platform::pelko_driver::requests;

// Extra fields passed to start must begin with a comma, since they are pasted right after this
// fragment.
constexpr const char* kDevice =
    R"("card": 0, "driver": "zbusy", "ean": "0000000100000002", "firmware": "1.0.0")";

class ProgrammingRun : public ::testing::Test {
protected:
    // A lab with one device (extra JSON fields appended) and an image of `size` bytes in total.
    void start(const std::string& extra, std::size_t size = 160) {
        lab = start_lab(folder, "[{" + std::string(kDevice) + extra + "}]");
        ImageSpec fields;
        fields.data = pattern(size - 60);
        image = make_image(fields);
        write_file(folder.path() / "fw.img", image);
        // With index mode off, the name given to set_filename is loaded as the image itself.
        programmer->state().index_mode = false;
        programmer->set_filename("fw.img");
    }
    int program() {
        captured() = {};
        return programmer->do_program("zbusy", 0);
    }
    // The sink output from the line "Downloading image...\n" on.
    std::string from_download() {
        const std::string& all = captured().all;
        std::size_t at = all.find("Downloading image...\n");
        // Returns an empty string when the download never began, so comparisons against
        // "Downloading image..." fail with the whole mismatch shown.
        return at == std::string::npos ? std::string{} : all.substr(at);
    }

    ScratchFolder folder;
    TestProgrammer programmer;
    std::unique_ptr<pelko_lab::Lab> lab;
    std::vector<std::uint8_t> image;
};

// 1009 bytes in 24-byte chunks make 42 full chunks (1008 bytes) and a last one of 1, so 43 chunks.
// Each chunk's address at word 8 is its index × 24, and those 43 chunks print two marks.
TEST_F(ProgrammingRun, ProcedureZeroSendsAddressedChunksWithAMarkPer42) {
    start(R"(, "flash_procedure": 0)", 1009);
    ASSERT_EQ(program(), 0) << captured().all;
    EXPECT_EQ(from_download(),
              "Downloading image...\n##\nDownload complete (1009000 bytes/s, total 1009 "
              "bytes).\nCommitting...\n"
              "The firmware was updated successfully. Device is now rebooting.\n\n");
    const auto chunks = trpdata_requests(*lab, "zbusy", 0, rq::kDownloadAddressed);
    ASSERT_EQ(chunks.size(), 43u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(word(chunks[i].input, 8), i * 24);
        EXPECT_EQ(word(chunks[i].input, 12), i < 42 ? 24u : 1u);
    }
    EXPECT_EQ(lab->report("zbusy", 0).image, image);
    EXPECT_EQ(lab->report("zbusy", 0).firmware, (pelko_lab::FirmwareVersion{3, 6, 10}));
}

// With 100-byte blocks, 250 bytes split into 100, 100 and 50. Each 100-byte block goes as four
// 24-byte chunks and a 4-byte chunk. The 50-byte block goes as 24, 24 and 2. Only each block's
// last chunk carries flag 8 at byte 9, and this procedure prints no marks.
TEST_F(ProgrammingRun, ProcedureOneSendsBlocksOfChunksFlaggingTheLastOfEach) {
    start(R"(, "flash_procedure": 1, "block_size": 100)", 250);
    ASSERT_EQ(program(), 0) << captured().all;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
    for (const auto& chunk : trpdata_requests(*lab, "zbusy", 0, rq::kDownloadBlockChunk)) {
        sent.emplace_back(chunk.input[8], chunk.input[9]);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{24, 0},
                                                                          {24, 0},
                                                                          {24, 0},
                                                                          {24, 0},
                                                                          {4, 8},
                                                                          {24, 0},
                                                                          {24, 0},
                                                                          {24, 0},
                                                                          {24, 0},
                                                                          {4, 8},
                                                                          {24, 0},
                                                                          {24, 0},
                                                                          {2, 8}}));
    EXPECT_EQ(lab->report("zbusy", 0).image, image);
    EXPECT_EQ(from_download(),
              "Downloading image...\n\nDownload complete (250000 bytes/s, total 250 bytes).\n"
              "Committing...\nThe firmware was updated successfully. Device is now rebooting.\n\n");
}

// The start block holds major at byte 8, minor at byte 9, and build little-endian at bytes 10–11
// (0x78, 0xff). The EAN low and high words are at 12 and 16, and the dry-run flag is at byte 20.
TEST_F(ProgrammingRun, StartRequestCarriesTripleEanAndDryRunAndTheChannelStaysOpen) {
    start(R"(, "flash_procedure": 1)");
    programmer->state().check_major = 0xff;
    programmer->state().check_minor = 5;
    programmer->state().check_build = 0xff78;
    programmer->state().dry_run = 1;
    ASSERT_EQ(program(), 0) << captured().all;
    const auto starts = trpdata_requests(*lab, "zbusy", 0, rq::kStartFlashProgramming);
    ASSERT_EQ(starts.size(), 1u);
    const auto& block = starts[0].input;
    EXPECT_EQ(block[8], 0xff);
    EXPECT_EQ(block[9], 5);
    EXPECT_EQ(block[10] | block[11] << 8, 0xff78);
    EXPECT_EQ(word(block, 12), 2u);
    EXPECT_EQ(word(block, 16), 1u);
    EXPECT_EQ(block[20], 1);
    EXPECT_TRUE(starts[0].programming_open);
    EXPECT_EQ(captured().texts.back(), "This has been a DRY RUN. Device is now rebooting.\n\n");
    EXPECT_EQ(lab->report("zbusy", 0).firmware, (pelko_lab::FirmwareVersion{1, 0, 0}))
        << "a dry run writes nothing";

    EXPECT_EQ(open_handles(*lab, "zbusy", 0, 1), 1) << "channel open until cleanup";
    EXPECT_EQ(trpdata_requests(*lab, "zbusy", 0, rq::kFinishProgramming).size(), 0u);
    // The first cleanup sends the FinishProgramming request and returns non-zero. The second finds
    // no channel, returns 0 and sends nothing more.
    EXPECT_NE(programmer->cleanup_and_reset("zbusy", 0), 0);
    EXPECT_EQ(trpdata_requests(*lab, "zbusy", 0, rq::kFinishProgramming).size(), 1u);
    EXPECT_EQ(programmer->cleanup_and_reset("zbusy", 0), 0) << "the slot is empty now";
    EXPECT_EQ(trpdata_requests(*lab, "zbusy", 0, rq::kFinishProgramming).size(), 1u);
}

// A version check beyond the 8, 8 and 16 bits of the start request would reach the device as
// another version: the run ends before the start request.
TEST_F(ProgrammingRun, VersionCheckThatDoesNotFitTheStartRequestIsRefused) {
    start("");
    // Each triple exceeds exactly one field by one: 0x100 over 255 and 0x10000 over 65535.
    const std::array<std::array<std::uint32_t, 3>, 3> triples = {
        {{0x100, 0, 0}, {0, 0x100, 0}, {0, 0, 0x10000}}};
    for (const auto& triple : triples) {
        programmer->state().check_major = triple[0];
        programmer->state().check_minor = triple[1];
        programmer->state().check_build = triple[2];
        EXPECT_EQ(program(), 1) << triple[0] << "." << triple[1] << "." << triple[2];
        EXPECT_NE(captured().all.find("does not fit the start request (at most 255.255.65535)"),
                  std::string::npos)
            << captured().all;
        EXPECT_TRUE(trpdata_requests(*lab, "zbusy", 0, rq::kStartFlashProgramming).empty());
        // Closes whatever the failed run left open so the next iteration starts on a free device.
        programmer->cleanup_and_reset("zbusy", 0);
    }
}

// A get_ean call on a device whose programming channel is still open closes that channel. The
// later cleanup then returns 0, having nothing left to close.
TEST_F(ProgrammingRun, WorkingOnADeviceWithAnOpenChannelClosesThatChannel) {
    start("");
    ASSERT_EQ(program(), 0);
    ASSERT_EQ(open_handles(*lab, "zbusy", 0, 1), 1);
    std::uint32_t lo = 0, hi = 0;
    EXPECT_EQ(programmer->get_ean("zbusy", 0, &lo, &hi), 0);
    EXPECT_EQ(open_handles(*lab, "zbusy", 0, 0), 0) << "the displaced channel is closed, not lost";
    EXPECT_EQ(programmer->cleanup_and_reset("zbusy", 0), 0);
}

// Procedure 2 is unknown, so it warns and uses version 0. 100 bytes then go as four 24-byte chunks
// and one of 4, which makes 5 addressed requests.
TEST_F(ProgrammingRun, UnknownProcedureFallsBackToVersionZero) {
    start(R"(, "flash_procedure": 2)", 100);
    ASSERT_EQ(program(), 0) << captured().all;
    EXPECT_EQ(from_download().substr(0, 93),
              "Downloading image...\nWARNING: Unknown flash procedure version 2.\nFalling back to "
              "version 0.\n#");
    EXPECT_EQ(trpdata_requests(*lab, "zbusy", 0, rq::kDownloadAddressed).size(), 5u);
}

// Each start refusal ends with its own hint. Status 4 points at an outdated tool, status 7 at
// firmware too old. Status 5 and a failing call both point at another application. The failing
// call reports LastError 5 with r=-1 and status 0. No download line follows any of them.
TEST_F(ProgrammingRun, StartRefusalsGiveTheirHints) {
    const std::string other =
        "This often happens because another application that uses the device\nin question is "
        "running. For example, "
        "a CAN analyzer tool or\nWendrix Logvane setup program.\n";
    const struct {
        const char* extra;
        std::string tail;
    } cases[] = {
        {R"(, "start_status": 4)",
         "\nUnable to start flash programming (r=0, status=4)\nThis is probably because this "
         "programming tool is "
         "outdated."},
        {R"(, "start_status": 7)",
         "\nUnable to start flash programming (r=0, status=7)\nThe target device did not accept "
         "the version of the "
         "firmware you\nare trying to download, probably because it is too old.\n"},
        {R"(, "start_status": 5)", "\nUnable to start flash programming (r=0, status=5)\n" + other},
        {R"(, "faults": {"start_call_fails": true})",
         "ERROR: driver_start_flash_programming(): LastError: 5\n\nUnable to start flash "
         "programming (r=-1, "
         "status=0)\n" +
             other},
    };
    for (const auto& c : cases) {
        start(c.extra);
        EXPECT_EQ(program(), 1);
        const std::string& all = captured().all;
        ASSERT_GE(all.size(), c.tail.size()) << c.extra;
        EXPECT_EQ(all.substr(all.size() - c.tail.size()), c.tail) << c.extra;
        EXPECT_EQ(all.find("Downloading"), std::string::npos);
        programmer->cleanup_and_reset("zbusy", 0);
        // Stops this lab before start() launches the next one on the same device files.
        lab.reset();
    }
}

TEST_F(ProgrammingRun, DeviceStatusesEndTheRunAtOnce) {
    const struct {
        const char* name;
        int procedure;
        int status;
        int error;
        int verbose;
        std::string lines;
    } cases[] = {
        {"busy", 1, 1, 0, 0, "ERROR: Got unexpected status 'TRPDATA_STATUS_BUSY' from device.\n"},
        {"resend", 1, 2, 0, 0,
         "ERROR: Got unexpected status 'TRPDATA_STATUS_RESEND' from device.\n"},
        {"aborted", 1, 3, 9, 0, "ERROR: Device aborted transfer (error=9)\n"},
        {"unknown", 1, 17, 0, 0, "ERROR: Got unknown status (17) from device.\n"},
        {"busy, verbose", 1, 1, 4, 1,
         "\n\nFAILED when num_byte_sent:48, status:1, error:4 \n"
         "ERROR: Got unexpected status 'TRPDATA_STATUS_BUSY' from device.\nFAILED at address "
         "100\n"},
        {"procedure 0", 0, 1, 0, 0,
         "#Error: Download failed (addr=0x00000060, len=0x18, r=0, status=1)\n"},
    };
    // Chunks count from zero. For procedure 0, chunk 4 starts at 4 × 24 = 96 = 0x60, as its
    // message shows. For procedure 1, chunk 7 is the third chunk of the second 100-byte block. Two
    // chunks of that block, 48 bytes, were already sent, and the verbose line names the block
    // address 100.
    for (const auto& c : cases) {
        // Chunk 6 is the third chunk of the second block (blocks of 100 bytes).
        start(R"(, "flash_procedure": )" + std::to_string(c.procedure) +
                  R"(, "block_size": 100, "faults": {"chunk_status": {"chunk": )" +
                  (c.procedure ? "7" : "4") + R"(, "status": )" + std::to_string(c.status) +
                  R"(, "error": )" + std::to_string(c.error) + "}}",
              300);
        programmer->state().verbose = c.verbose;
        // 20 cells is 60 × 100 / 300, the bar's width after the first 100 of 300 bytes.
        programmer->state().last_bar_cells = 20;  // the bar for 100 of 300 bytes is already drawn
        EXPECT_EQ(program(), 1) << c.name;
        EXPECT_EQ(from_download(), "Downloading image...\n" + c.lines) << c.name;
        // No run that failed during download reaches the commit request.
        EXPECT_EQ(trpdata_requests(*lab, "zbusy", 0, rq::kCommitProgramming).size(), 0u) << c.name;
        programmer->cleanup_and_reset("zbusy", 0);
        lab.reset();
    }
}

// The lab drops the device at chunk 2. The request then fails with system code 19, and cleanup
// reports the same code and returns 1.
TEST_F(ProgrammingRun, VanishingDeviceFailsTheRequestWithItsSystemCode) {
    start(R"(, "flash_procedure": 1, "faults": {"vanish_at_chunk": 2})");
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(from_download(),
              "Downloading image...\nError: DeviceIoControl failed with code: 19\n");
    EXPECT_EQ(programmer->cleanup_and_reset("zbusy", 0), 1);
    EXPECT_EQ(captured().texts.back(), "ERROR: driver_finish_programming(): LastError: 19\n");
}

// A zero block size is refused before any chunk is sent, with the procedure and size named in the
// message.
TEST_F(ProgrammingRun, BlockSizeZeroIsRefusedBeforeAnyChunk) {
    start(R"(, "flash_procedure": 1, "block_size": 0)");
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(from_download(),
              "Downloading image...\nERROR: Device asked for flash procedure version 1 with a "
              "block size of 0.\n");
    EXPECT_EQ(trpdata_requests(*lab, "zbusy", 0, rq::kDownloadBlockChunk).size(), 0u);
}

// A commit status of 9 is reported as r=0. A failing commit call is reported as r=-1 with
// LastError 5, and with debug on the raw result line comes first.
TEST_F(ProgrammingRun, CommitFailures) {
    start(R"(, "commit_status": 9)");
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(captured().texts.back(), "Unable to commit (r=0, status=9)\n");
    programmer->cleanup_and_reset("zbusy", 0);
    lab.reset();

    start(R"(, "faults": {"commit_call_fails": true})");
    programmer->state().debug = 1;
    EXPECT_EQ(program(), 1);
    const auto& texts = captured().texts;
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], "commit flash prog() -> ok:0, size:0\n");
    EXPECT_EQ(texts[texts.size() - 2], "ERROR: driver_commit_programming(): LastError: 5\n");
    EXPECT_EQ(texts[texts.size() - 1], "Unable to commit (r=-1, status=0)\n");
}

// The image's EAN differs from the device's in the high half. The run prints both EANs and still
// sends the start, which the device refuses with 6. Restoring the matching image then succeeds
// without the mismatch text.
TEST_F(ProgrammingRun, EanMismatchIsReportedAndTheDeviceDecides) {
    start("");
    ImageSpec fields;
    fields.ean_hi = 0;  // a zero half always mismatches
    fields.ean_lo = 2;
    write_file(folder.path() / "fw.img", make_image(fields));
    EXPECT_EQ(program(), 1);
    EXPECT_NE(captured().all.find(
                  "Hardware says EAN      0000000100000002\nwhereas the image says "
                  "0000000000000002\n\nUnable to start flash programming (r=0, status=6)\n"),
              std::string::npos)
        << captured().all;

    programmer->cleanup_and_reset("zbusy", 0);
    write_file(folder.path() / "fw.img", image);
    EXPECT_EQ(program(), 0);
    EXPECT_EQ(captured().all.find("Hardware says"), std::string::npos);
}

// Each bar redraw is 65 backspaces and a percentage, then cells = 60 × sent / total, then padding
// and ']'. For example 50 / 200 gives 15 cells, so four blocks give four redraws, at 15, 30, 45
// and 60 cells.
TEST_F(ProgrammingRun, ProgressBarRedrawsOnlyWhenItsCellsChange) {
    start(R"(, "flash_procedure": 1, "block_size": 50)", 200);  // blocks end at 50, 100, 150, 200
    programmer->state().verbose = 1;
    ASSERT_EQ(program(), 0) << captured().all;
    std::string bars;
    for (const std::string& text : captured().texts) {
        if (text == "\b")
            bars += '<';
        else if (text == "=" || text == " " || text == "]" || text.find("% [") != std::string::npos)
            bars += text;
    }
    auto bar = [](const char* percent, int cells) {
        return std::string(65, '<') + percent + std::string(static_cast<std::size_t>(cells), '=') +
               std::string(static_cast<std::size_t>(60 - cells), ' ') + "]";
    };
    EXPECT_EQ(bars, bar(" 25% [", 15) + bar(" 50% [", 30) + bar(" 75% [", 45) + bar("100% [", 60));
    EXPECT_EQ(programmer->state().last_bar_cells, 60);
}

// In index mode the bare name gets "./" once, and a second run keeps "./pelkoflash.ini" without
// adding another. File=firmware\fw.img is loaded as firmware/fw.img.
TEST_F(ProgrammingRun, IndexModePrefixesTheBareNameOnceAndKeepsTheChannelOpenWhenNoEntry) {
    start("");
    write_text("pelkoflash.ini", "[index]\nF0=e\n[e]\nEanLo=2\nEanHi=1\nFile=firmware\\fw.img\n");
    write_file(folder.path() / "firmware" / "fw.img", image);
    programmer->state().index_mode = true;
    programmer->set_filename("pelkoflash.ini");
    ASSERT_EQ(program(), 0) << captured().all;
    EXPECT_EQ(programmer->state().named_file, "./pelkoflash.ini");
    EXPECT_NE(captured().all.find("Loading image file 'firmware/fw.img'...\n"), std::string::npos);
    programmer->cleanup_and_reset("zbusy", 0);
    ASSERT_EQ(program(), 0);
    EXPECT_EQ(programmer->state().named_file, "./pelkoflash.ini");
    programmer->cleanup_and_reset("zbusy", 0);

    write_text("pelkoflash.ini", "[index]\nF0=e\n[e]\nEanLo=3\nEanHi=1\nFile=fw.img\n");
    // With no entry for the device's EAN, the run fails but the programming channel stays open, so
    // cleanup returns 1.
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(captured().texts.back(),
              "Can't find entry for EAN=0000000100000002 in index file './pelkoflash.ini'.\n");
    EXPECT_EQ(open_handles(*lab, "zbusy", 0, 1), 1);
    EXPECT_EQ(programmer->cleanup_and_reset("zbusy", 0), 1);
}

// With refuse_second_open, an info handle held here makes the programming open fail with EBUSY,
// printed as 0x00000010.
TEST_F(ProgrammingRun, BusyDeviceIsReportedByTheEanRead) {
    start(R"(, "faults": {"refuse_second_open": true})");
    int error = 0;
    // Hold the device open elsewhere so the programming open is refused.
    auto holder = platform::pelko_driver::open_device(
        platform::pelko_driver::device_path("zbusy", 0, "info"), error);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(program(), 1);
    EXPECT_EQ(
        captured().all,
        "Failed to open the device driver zbusy.\nError code 0x00000010: Device or resource busy\n"
        "Check that the device is connected and online, and that no other application\n"
        "is using the device.\n");
}

// With the exclusive file removed, only the information file answers. The open failure is printed
// with ENOENT, and cleanup then returns 0 because no channel was kept.
TEST_F(ProgrammingRun, ProgrammingOpenFailureMessage) {
    // The information file answers, the programming file is gone.
    start("");
    std::filesystem::remove(folder.path() / "dev" / "zbusy0.exclusive");
    EXPECT_EQ(program(), 1);
    const std::string expected =
        "\nFailed to open the device driver (third attempt).\nError code 0x00000002: No such file "
        "or directory\n"
        "Check that the device is connected and online, and that no other application\nis using "
        "the device.\n";
    EXPECT_EQ(captured().all.substr(captured().all.size() - expected.size()), expected);
    EXPECT_EQ(programmer->cleanup_and_reset("zbusy", 0), 0);
}

}  // namespace
}  // namespace pelko_flash
