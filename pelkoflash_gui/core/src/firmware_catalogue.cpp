/*
 * Locates firmware for listed devices. A driver family and card number are mapped to a folder by
 * asking the pelko or vomb library which index file matches the card's EAN. The offered version
 * comes from the first matching image header in that folder, or from the index's default section.
 * QZ firmware is found through an INI index keyed by a 64-bit EAN. Folder names are relative to
 * the current directory, where "currentdir" means the directory itself and "unknown" means no
 * match; OfferedFirmwareVersion and OpenReleaseNotes resolve them the same way.
 */
#include "pelkoflash_gui/firmware_catalogue.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "ini_profile/profile.h"
#include "input_file/input_file.h"
#include "pelkoflash_gui/firmware_image_check.h"
#include "text_format.h"

namespace pelkoflash_gui {
namespace {

namespace fs = std::filesystem;
using platform::ini_profile::Profile;

// The same six characters isspace accepts in the C locale, but without any locale lookup.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678.
std::uint32_t ReadLe32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The extension is compared in lower case, so "FW.IMG" also counts.
bool HasImageExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".img";
}

// Index file paths may be written with backslashes; this system separates with "/".
std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// equivalent reports false when either path is missing, so the weakly canonical forms are compared
// as well, catching two spellings of the same path.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// MajorVersion, MinorVersion and BuildNumber of section "default" as "%d.%d.%d"; empty when
// any of them is missing or not a number.
std::string IndexDefaultVersion(const fs::path& index_file) {
    const Profile profile = Profile::load(index_file.string());
    std::array<long long, 3> parts{};
    const std::array<const char*, 3> keys = {"MajorVersion", "MinorVersion", "BuildNumber"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto text = profile.get("default", keys[i]);
        const auto number = text ? ParseIniNumber(*text) : std::nullopt;
        // A number is rejected if it is outside the 32-bit signed range or equal to -1, and either
        // case makes the whole version empty.
        if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
            *number > std::numeric_limits<std::int32_t>::max() || *number == -1) {
            return {};
        }
        parts[i] = *number;
    }
    return Format("%lld.%lld.%lld", parts[0], parts[1], parts[2]);
}

}  // namespace

// Accepts either 0x or 0X followed by hex digits with no sign, or a decimal number with at most
// one leading '+' (a '-' is accepted by from_chars). The trimmed text must be used in full. For
// example, " 0x1F " gives 31, "+12" gives 12 and "-3" gives -3, while "++1", "0x" and "12a" give
// nullopt. Values beyond the int64 range also give nullopt.
std::optional<std::int64_t> ParseIniNumber(std::string_view text) {
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+')
            return std::nullopt;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }
    if (text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Header layout: bytes 16–19 hold the high EAN half, 20–23 the low half and 24–27 the version, all
// little-endian. The first matching .img file wins, in directory order. The version is printed in
// hex as top byte, next byte and low 16 bits, so 0x0102000A gives "1.2.A". A missing directory or
// no match gives an empty string; an image that cannot be opened or read throws and ends the scan.
std::string ScanImageFiles(const fs::path& directory, std::uint32_t ean_lo, std::uint32_t ean_hi) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec)
        return {};
    for (const fs::directory_entry& entry : it) {
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || !HasImageExtension(entry.path()))
            continue;
        const auto size = entry.file_size(entry_ec);
        if (entry_ec || size < 32)
            continue;

        // Opened through the guard: a FIFO put in the image's place cannot block the scan.
        const platform::input_file::OpenFile file =
            platform::input_file::open_regular(entry.path().string(), UINT64_MAX);
        // An entry that is no longer a regular file when opened is skipped rather than treated as
        // an error.
        if (file.problem == platform::input_file::Problem::not_regular)
            continue;
        if (!file.ok())
            throw std::runtime_error("Cannot open file \"" + entry.path().string() + "\".");
        std::array<unsigned char, 32> header{};
        if (::pread(file.fd, header.data(), header.size(), 0) !=
            static_cast<ssize_t>(header.size())) {
            throw std::runtime_error("Cannot read file \"" + entry.path().string() + "\".");
        }
        if (ReadLe32(&header[16]) != ean_hi || ReadLe32(&header[20]) != ean_lo)
            continue;
        const std::uint32_t v = ReadLe32(&header[24]);
        return Format("%X.%X.%X", v >> 24, (v >> 16) & 0xFFu, v & 0xFFFFu);
    }
    return {};
}

// Each value in section Index names a section. The first one whose EanHi and EanLo combine to
// equal ean supplies Version and File, and later entries are ignored. found is true only when the
// resolved path is a regular file, so version can be set while found stays false.
QzFirmwareLookup LookupQzFirmware(const fs::path& index_file, std::uint64_t ean) {
    QzFirmwareLookup result;
    std::error_code ec;
    if (!fs::is_regular_file(index_file, ec))
        return result;
    const Profile profile = Profile::load(index_file.string());

    std::optional<std::string> file_text;
    for (const std::string& key : profile.keys("Index")) {
        const std::string section(Trim(profile.get_string("Index", key)));
        if (section.empty())
            continue;
        const auto hi = ParseIniNumber(profile.get_string(section, "EanHi"));
        const auto lo = ParseIniNumber(profile.get_string(section, "EanLo"));
        if (!hi || !lo)
            continue;
        // Each half is masked to 32 bits, so a decimal -1 contributes 0xFFFFFFFF.
        const std::uint64_t entry_ean = (static_cast<std::uint64_t>(*hi) & 0xFFFFFFFFu) << 32 |
                                        (static_cast<std::uint64_t>(*lo) & 0xFFFFFFFFu);
        if (entry_ean != ean)
            continue;
        if (auto file = profile.get(section, "File"))
            file_text = std::string(Trim(*file));
        result.version = std::string(Trim(profile.get_string(section, "Version")));
        break;
    }
    // No match, or a match without a File key, returns with an empty file but possibly a version.
    if (!file_text || file_text->empty())
        return result;

    const std::string file = WithSlashes(*file_text);
    // A relative File is resolved against the index file's folder: an index in /opt/x with File
    // "img\a.img" gives /opt/x/img/a.img.
    if (!file.empty() && file.front() == '/') {
        result.file = fs::path(file).lexically_normal();
    } else {
        result.file = (fs::absolute(index_file, ec).parent_path() / file).lexically_normal();
    }
    result.found = fs::is_regular_file(result.file, ec);
    return result;
}

// Returns nullopt both when the index names no file and when the named image looks fine; only a
// problem is reported, with the index path appended.
std::optional<std::string> PelkoImageProblem(const fs::path& index_file, std::uint32_t ean_lo,
                                             std::uint32_t ean_hi) {
    const QzFirmwareLookup entry =
        LookupQzFirmware(index_file, static_cast<std::uint64_t>(ean_hi) << 32 | ean_lo);
    if (entry.file.empty())
        return std::nullopt;
    if (auto problem = FirmwareImageProblem(entry.file))
        return *problem + " (named by " + index_file.string() + ")";
    return std::nullopt;
}

FirmwareCatalogue::FirmwareCatalogue(PelkoLibrary& pelko, VombLibrary& vomb,
                                     desktop_services::DesktopServices& desktop,
                                     std::filesystem::path program_folder)
    : pelko_(pelko), vomb_(vomb), desktop_(desktop), program_folder_(std::move(program_folder)) {}

// The index in the current directory is tried first and gives "currentdir"; otherwise a family
// subfolder is tried. zbusf uses "pcie", the zbusy markers use "mpelko", and zbusl tries "sarn"
// and then "sarnv2". A match call returning 0 counts as a match, and anything unmatched gives
// "unknown".
std::string FirmwareCatalogue::FirmwareFolderFor(const std::string& marker, int card) {
    if (marker == "qzdll")
        return "qz_firm";
    if (marker.starts_with("zbusy") || marker == "zbusf") {
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        pelko_.GetEanPelko(marker.c_str(), card, &lo, &hi);
        if (pelko_.matchIniPelko("pelkoflash.ini", lo, hi) == 0)
            return "currentdir";
        if (marker == "zbusf") {
            return pelko_.matchIniPelko("pcie/pelkoflash.ini", lo, hi) == 0 ? "pcie" : "unknown";
        }
        return pelko_.matchIniPelko("mpelko/pelkoflash.ini", lo, hi) == 0 ? "mpelko" : "unknown";
    }
    if (marker == "zbusl") {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        std::uint32_t third = 0;
        vomb_.GetEan(card, &first, &second, &third);
        if (vomb_.matchIni("vombflash.ini", first, second, third) == 0)
            return "currentdir";
        if (vomb_.matchIni("sarn/vombflash.ini", first, second, third) == 0)
            return "sarn";
        if (vomb_.matchIni("sarnv2/vombflash.ini", first, second, third) == 0)
            return "sarnv2";
        return "unknown";
    }
    return "unknown";
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): callers ask their catalogue
std::string FirmwareCatalogue::OfferedFirmwareVersion(const std::string& folder,
                                                      std::uint32_t ean_lo,
                                                      std::uint32_t ean_hi) const {
    // Image headers take precedence. Only the sarn, sarnv2, mpelko and pcie folders fall back to
    // their index's default version; every other folder gives an empty string when no image
    // matches.
    std::error_code ec;
    fs::path directory = fs::current_path(ec);
    if (folder != "currentdir")
        directory /= folder;
    std::string version = ScanImageFiles(directory, ean_lo, ean_hi);
    if (!version.empty())
        return version;
    if (folder == "sarn" || folder == "sarnv2")
        return IndexDefaultVersion(directory / "vombflash.ini");
    if (folder == "mpelko" || folder == "pcie")
        return IndexDefaultVersion(directory / "pelkoflash.ini");
    return {};
}

// Searches the current directory first, then the program folder. The second lookup is skipped when
// both paths name the same file, and a miss there returns an empty result that carries no version.
QzFirmwareLookup FirmwareCatalogue::FindQzFirmware(std::uint64_t ean) const {
    std::error_code ec;
    const fs::path first = fs::current_path(ec) / kQzFirmwareIndex;
    QzFirmwareLookup answer = LookupQzFirmware(first, ean);
    if (answer.found)
        return answer;
    const fs::path second = fs::absolute(program_folder_, ec) / kQzFirmwareIndex;
    if (SameFile(first, second))
        return QzFirmwareLookup{};
    return LookupQzFirmware(second, ean);
}

// The path is handed to the desktop service without first checking that the file exists.
void FirmwareCatalogue::OpenReleaseNotes(const std::string& folder) {
    std::error_code ec;
    fs::path document = fs::current_path(ec);
    if (folder != "currentdir")
        document /= folder;
    desktop_.OpenDocument(document / kReleaseNotesFile);
}

}  // namespace pelkoflash_gui
