/*
 * Reads the console command line into the programmer's module state and runs one programming pass.
 * console_main first clears the named file, index mode and open channels, prints a banner, then
 * reads each argument in turn: flags set or count state fields, -C and -D pick the card and
 * driver, and the single non-option word becomes the named file through set_filename. An argument
 * that cannot be read ends the run with ExitRequest{1} before any device is opened. It then
 * programs one card and closes its channel, or with -all tries all 128 cards of the driver, closes
 * every channel and reports the counts; every failure leaves as a thrown ExitRequest.
 */
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "driver_channel.h"
#include "paths.h"
#include "pelko_flash.h"
#include "pelko_flash/programmer.h"

namespace pelko_flash {
namespace {

// Longer driver names are refused after the arguments are read, not cut short.
constexpr std::size_t kMaxDriverName = 99;
constexpr std::size_t kMaxProgramName = 255;

// Each line is passed to emit as a printf format with the program name as its one argument, so
// only the "%s" line uses it and a literal percent sign in any line would have to be doubled.
constexpr const char* kUsageLines[] = {
    "",
    "Usage:",
    "%s [flags] filename",
    "  -Cn           Card number n (0,1,2,...).",
    "  -R            Remote device.",
    "  -Dx          |  Use device driver x, default is \"zbusy\".",
    "  -index        Index mode. The specified file is an index file.",
    "  -ask          Ask some impertinent questions before programming.",
    "  -dont_ask     Skip hardware type test and try to program anyway.",
    "                NOTE: May still prompt for input.",
    "  -unattended   Don't require user input of any kind.",
    "                NOTE: some safety checks are skipped.",
    "  -all          Program all available devices.",
    "                NOTE: use this with caution.",
    "  -n            Do not actually program the device.",
    "  -vc           Perform a firmware version check where applicable. Index mode req'd.",
    "  filename:  File to download; it must have .img format.",
    "",
};

// The same six characters that isspace accepts in the C locale, without depending on the current
// locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads an integer as scanf's %d or %x would at `text`, advancing it. Nothing when no digits
// follow, or when the value does not fit `limit`.
std::optional<long long> scan_number(const char*& text, int base, unsigned long long limit) {
    // Blanks and a sign are skipped first, as scanf does. The 0x prefix is skipped only when a hex
    // digit follows, so "0x" alone reads as 0 and leaves "x" unread.
    const char* p = text;
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    unsigned long long value = 0;
    const char* digits = p;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // The limit is checked after every digit, so value never exceeds limit times the base and
        // cannot overflow.
        if (value > limit)
            return std::nullopt;
    }
    // No digits, as in "+" or "", leaves text where it was.
    if (p == digits)
        return std::nullopt;
    text = p;
    // A negative hex value wraps when the caller casts it to 32 bits, as %x does:
    // "-assert_ean=-1!0" gives hi 0xFFFFFFFF.
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// "-assert_ean=%x!%x%c" with exactly two conversions.
bool parse_assert_ean(const char* argument, std::uint32_t& hi, std::uint32_t& lo) {
    constexpr std::string_view kPrefix = "-assert_ean=";
    // Blanks are allowed before each number. Example: "-assert_ean=1A!ff" gives hi 0x1A and lo
    // 0xFF, while "-assert_ean=1A!ff " fails because of its trailing blank.
    if (std::strncmp(argument, kPrefix.data(), kPrefix.size()) != 0)
        return false;
    const char* p = argument + kPrefix.size();
    auto first = scan_number(p, 16, UINT32_MAX);
    if (!first || *p++ != '!')
        return false;
    auto second = scan_number(p, 16, UINT32_MAX);
    if (!second || *p != '\0')
        return false;
    hi = static_cast<std::uint32_t>(*first);
    lo = static_cast<std::uint32_t>(*second);
    return true;
}

// "-C%d%c" with exactly one conversion. A number too large for an int is taken as out of range.
bool parse_card(const char* argument, long long& card) {
    if (std::strncmp(argument, "-C", 2) != 0)
        return false;
    const char* p = argument + 2;
    const char* start = p;
    // The 2^40 limit is far beyond any card, so "-C200" is accepted here and refused later by the
    // range check.
    auto number = scan_number(p, 10, 1ull << 40);
    if (!number) {
        // Digits beyond the range of any card still fit the form.
        while (is_space(*start))
            ++start;
        if (*start == '+' || *start == '-')
            ++start;
        if (*start < '0' || *start > '9')
            return false;
        while (*start >= '0' && *start <= '9')
            ++start;
        if (*start != '\0')
            return false;
        // Example: "-C99999999999999" overflows the scan but is all digits, so it is taken as card
        // -1 and refused with the range message rather than as an unknown option.
        card = -1;
        return true;
    }
    if (*p != '\0')
        return false;
    card = *number;
    return true;
}

// "-D%s": the word after "-D" (blanks before it skipped). Nothing when there is no word, or when
// more follows it: a driver name that cannot be read must not leave the default driver in force.
std::optional<std::string> parse_driver(std::string_view argument) {
    // Callers only pass text that starts with "-D".
    std::string_view rest = argument.substr(2);
    while (!rest.empty() && is_space(rest.front()))
        rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    std::string_view tail = rest.substr(end);
    while (!tail.empty() && is_space(tail.front()))
        tail.remove_prefix(1);
    // Example: "-D zbusyr" gives "zbusyr", while "-D" alone and "-Dzb usy" give nothing.
    if (end == 0 || !tail.empty())
        return std::nullopt;
    return std::string(rest.substr(0, end));
}

// A repeated flag counts up to the largest count and stays there: a counter that wrapped would
// turn "-n" given often enough into a real programming run.
void count_up(int& counter) {
    if (counter < INT_MAX)
        ++counter;
}

// Drops the folder, with either kind of slash, and the last extension unless the dot is the first
// character. Example: "/opt/bin/flash.bin" gives "flash", and ".hidden" stays whole. The result is
// cut at 255 characters.
std::string program_name(const char* path) {
    std::string_view name = path == nullptr ? "" : path;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0)
        name = name.substr(0, dot);
    return std::string(name.substr(0, kMaxProgramName));
}

}  // namespace

int Programmer::console_main(int argc, char** argv) {
    // Values from an earlier call of console_main in the same process are not carried into this
    // run's file, mode or channels.
    ModuleState& state = state_;
    state.index_mode = false;
    state.named_file.clear();
    state.close_all_channels();

    std::string driver = "zbusy";
    // card is wider than int, so a value outside int's range survives until the range check.
    long long card = 0;
    const std::string name = program_name(argc > 0 ? argv[0] : nullptr);

    sink_.emit("\nFirmware programmer for Doduzuvod\n");
    sink_.emit("halvo 5.53 (Built on Mon Sep 21 16:33:11 2026)\n\n");

    // An argument that cannot be read ends the run here, before any device is opened.
    const auto refuse = [&](const std::string& why) {
        sink_.emit("Error: %s\n", why.c_str());
        for (const char* line : kUsageLines)
            sink_.emit((std::string(line) + "\n").c_str(), name.c_str());
        throw ExitRequest{1};
    };

    const char* file_argument = nullptr;
    bool help_asked = false;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty word.
        const char* argument = argv[i] == nullptr ? "" : argv[i];
        const std::string_view flag = argument;
        std::uint32_t hi = 0;
        std::uint32_t lo = 0;
        long long number = 0;
        // Exact flags are tested before the prefix forms, and the general "-" catch comes last.
        // "-dont_ask" drops the ask count back to 0, so a later "-ask" counts from 0 again.
        if (flag == "-debug")
            state.debug = 1;
        else if (flag == "-v")
            count_up(state.verbose);
        else if (flag == "-index")
            state.index_mode = true;
        else if (flag == "-vc")
            state.check_major = state.check_minor = state.check_build = 0;
        else if (flag == "-all")
            count_up(state.all_devices);
        else if (flag == "-ask")
            count_up(state.ask);
        else if (flag == "-dont_ask")
            state.ask = 0;
        else if (flag == "-unattended")
            count_up(state.unattended);
        else if (flag == "-n")
            count_up(state.dry_run);
        else if (parse_assert_ean(argument, hi, lo)) {
            state.assert_ean_set = true;
            state.assert_ean_hi = hi;
            state.assert_ean_lo = lo;
        } else if (flag.starts_with("-assert_ean=")) {
            // A malformed assertion must not turn the run into a programming run.
            sink_.emit(
                "Error: invalid argument '%s'; the EAN assertion is -assert_ean=HI!LO with two "
                "hexadecimal numbers of at most 8 digits.\n",
                argument);
            throw ExitRequest{1};
        } else if (parse_card(argument, number))
            card = number;
        else if (flag.starts_with("-C")) {
            // Anything else would silently program card 0.
            sink_.emit("Error: invalid card number in '%s'; cards are numbered 0 to %d.\n",
                       argument, kCardsPerRow - 1);
            throw ExitRequest{1};
        } else if (flag.starts_with("-D")) {
            std::optional<std::string> word = parse_driver(flag);
            if (!word)
                refuse("invalid driver name in '" + printable(flag) +
                       "'; the driver is named right after -D, as in -Dzbusyr.");
            // refuse always throws, so word holds a value here. The last -D or -R given wins.
            driver = *word;
        } else if (flag == "-R")
            driver = "zbusyr";
        else if (flag == "--help")
            help_asked = true;  // the usage text, as for a missing file name
        else if (flag.starts_with("-"))
            refuse("unknown option '" + printable(flag) + "'.");
        else if (file_argument != nullptr)
            // A word meant for an option that takes none would otherwise be dropped unseen.
            refuse("more than one file name: '" + printable(file_argument) + "' and '" +
                   printable(flag) + "'.");
        else {
            // The first file word is kept so a second one can be named in the error.
            file_argument = argument;
            set_filename(argument);
        }
    }

    // Asking questions and running unattended conflict, so together they get the usage text, as a
    // missing file name or --help does.
    if (help_asked || state.named_file.empty() || (state.ask && state.unattended)) {
        for (const char* line : kUsageLines)
            sink_.emit((std::string(line) + "\n").c_str(), name.c_str());
        throw ExitRequest{1};
    }
    // named_file_fits has already reported the error.
    if (!named_file_fits()) {
        throw ExitRequest{1};
    }
    // The card -1 that parse_card gives for an overlong number is refused here.
    if (card < 0 || card >= kCardsPerRow) {
        sink_.emit("Error: card number out of range; cards are numbered 0 to %d.\n",
                   kCardsPerRow - 1);
        throw ExitRequest{1};
    }
    if (driver.size() > kMaxDriverName) {
        sink_.emit("Error: driver name longer than %d characters.\n",
                   static_cast<int>(kMaxDriverName));
        throw ExitRequest{1};
    }

    if (state.dry_run)
        sink_.emit("\n** DRY RUN **\n");

    // Example: with 3 cards that open and 1 failing, it prints "2 of 3 devices programmed, 1
    // failed." and exits with status 1.
    if (state.all_devices) {
        int found = 0;
        int failed = 0;
        for (int n = 0; n < kCardsPerRow; ++n) {
            int error = 0;
            if (open_device(*this, driver, n, false, 1, error) == nullptr)
                continue;
            sink_.emit(
                "\n===========================================================================\n"
                "Programming device %d...\n",
                n);
            ++found;
            if (do_program(driver.c_str(), n) != 0)
                ++failed;
        }
        // Every card's channel is closed, including cards never found; cleanup_and_reset returns 0
        // for those.
        for (int n = 0; n < kCardsPerRow; ++n)
            cleanup_and_reset(driver.c_str(), n);
        // The outcome of the whole run: success only when every device found was programmed.
        if (found == 0) {
            sink_.emit("\nNo device of driver %s was found; nothing was programmed.\n",
                       driver.c_str());
            throw ExitRequest{1};
        }
        sink_.emit("\n%d of %d devices %s, %d failed.\n", found - failed, found,
                   state.dry_run ? "passed the dry run" : "programmed", failed);
        if (failed != 0)
            throw ExitRequest{1};
        return 0;
    }

    const int result = do_program(driver.c_str(), static_cast<int>(card));
    // The channel is closed whether or not programming succeeded.
    cleanup_and_reset(driver.c_str(), static_cast<int>(card));
    if (result == 0)
        return 0;
    sink_.emit("\nThe firmware was NOT updated.\n");
    // do_program returns only 0 or 1, so a failure exits with status 1.
    throw ExitRequest{result};
}

}  // namespace pelko_flash
