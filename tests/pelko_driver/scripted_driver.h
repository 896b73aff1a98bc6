#pragma once

// A pelko kernel driver played by the test, behind umockdev: its nodes are character devices in
// /dev as the program under test sees it (the process runs under umockdev-wrapper), and every
// ioctl on them reaches `answer` on the driver's own thread, with the buffer copied in and out of
// the caller's memory at the size the driver interface gives for the code.
//
// umockdev hands a driver no open() calls. The refusal of a second open of an exclusive node
// (EBUSY) is therefore played by this file's open()/close() wrappers, which the test program
// defines over the C library's: they refuse a second open of a programming node while the first
// is open and pass everything else on unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelko_driver_test {

// True when the process runs under umockdev-wrapper.
bool in_umockdev();

struct Call {
    std::string node;  // "/dev/zbusy0.info"
    std::uint32_t code = 0;
    std::vector<std::uint8_t> in;   // the buffer as the caller passed it
    std::vector<std::uint8_t> out;  // as the driver left it (written back on success only)
    int error = 0;                  // 0 or the errno value answered
};

class ScriptedDriver {
public:
    // The driver's answer to one request on `node`: changes `buffer` (the table's size for the
    // code) and returns 0, or returns an errno value. The default answers like a card (below).
    using Answer =
        std::function<int(const std::string& node, std::uint32_t code, std::vector<std::uint8_t>&)>;

    ScriptedDriver();
    ~ScriptedDriver();
    ScriptedDriver(const ScriptedDriver&) = delete;
    ScriptedDriver& operator=(const ScriptedDriver&) = delete;

    // Adds /dev/<name>; removes it again (open files stay open, as with an unplugged card).
    void add_node(const std::string& name);
    void remove_node(const std::string& name);

    void set_answer(Answer answer);
    std::vector<Call> calls() const;
    std::vector<Call> calls_with(std::uint32_t code, int trp_command = -1) const;

    // The card the default answer plays.
    struct Card {
        std::uint32_t firmware_major = 3, firmware_minor = 5, firmware_build = 12;
        std::uint32_t serial = 1234567;
        std::uint32_t ean_lo = 2, ean_hi = 1;  // from GET_CARD_INFO2
        bool device_ean_answers = true;        // GET_DEVICE_EAN status 0
        std::uint32_t device_ean_lo = 2, device_ean_hi = 1;
        std::uint8_t flash_procedure = 0;
        std::uint16_t block_size = 0;
        std::vector<std::uint8_t> flash;  // the image as received
        int commits = 0, finishes = 0;
    };
    Card& card() { return card_; }
    // The default answer, for scripts that change only some requests.
    int answer_as_card(const std::string& node, std::uint32_t code,
                       std::vector<std::uint8_t>& buffer);

    // Answers a request through the script, records it. Called on the driver's thread.
    int handle(const std::string& node, std::uint32_t code, std::vector<std::uint8_t>& buffer);

private:
    struct Testbed;
    std::unique_ptr<Testbed> testbed_;
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<Call> calls_;
    Card card_;
};

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset);
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

}  // namespace pelko_driver_test
