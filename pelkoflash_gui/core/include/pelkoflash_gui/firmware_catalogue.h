#pragma once
// The firmware folders beside the wizard: which folder serves a device, the version a folder
// offers, the network firmware index "qz_firm/qz_flash.ini" and the release notes.
//
// Folders are relative to the working directory of the moment of each lookup:
//   "currentdir"  the working directory ("pelkoflash.ini" / "vombflash.ini")
//   "mpelko"      zbusy and zbusyr devices          "pcie"    zbusf devices
//   "sarn"        zbusl devices                      "sarnv2"  zbusl devices
//   "qz_firm"     network devices (also looked for beside the program)
//   "unknown"     no folder offers firmware for the device

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_services/desktop_services.h"
#include "pelkoflash_gui/flash_programmers.h"

namespace pelkoflash_gui {

inline constexpr const char* kQzFirmwareIndex = "qz_firm/qz_flash.ini";
inline constexpr const char* kReleaseNotesFile = "ReleaseNotes.txt";

struct QzFirmwareLookup {
    bool found = false;
    std::filesystem::path file;
    std::string version;
};

// A number of an index file: blanks around it are ignored; "0x" or "0X" starts a hexadecimal
// number, anything else is decimal with an optional sign; it must fit a signed 64-bit integer.
std::optional<std::int64_t> ParseIniNumber(std::string_view text);

// The version of the first "*.img" file of `directory` made for the EAN, from the image
// header ("%X.%X.%X" of major, minor, build); empty when no image matches. Throws
// std::runtime_error when an image file cannot be opened or read.
std::string ScanImageFiles(const std::filesystem::path& directory, std::uint32_t ean_lo,
                           std::uint32_t ean_hi);

// Looks the firmware EAN up in one network firmware index.
QzFirmwareLookup LookupQzFirmware(const std::filesystem::path& index_file, std::uint64_t ean);

// Why the image that a pelko firmware index names for the EAN cannot be programmed (the check
// of FirmwareImageProblem, followed by "(named by <index_file>)"), or nothing when it can or the
// index names none. A pelko index is laid out as the network index is: "[index]" names the entry
// sections, each with EanLo, EanHi and File (relative to the index's folder).
std::optional<std::string> PelkoImageProblem(const std::filesystem::path& index_file,
                                             std::uint32_t ean_lo, std::uint32_t ean_hi);

class FirmwareCatalogue {
public:
    FirmwareCatalogue(PelkoLibrary& pelko, VombLibrary& vomb,
                      desktop_services::DesktopServices& desktop,
                      std::filesystem::path program_folder);

    // The folder that serves the device with this family marker and card number. Asks the
    // device for its EAN through its programmer library.
    std::string FirmwareFolderFor(const std::string& marker, int card);
    // The version offered by `folder` for the EAN, empty when none.
    std::string OfferedFirmwareVersion(const std::string& folder, std::uint32_t ean_lo,
                                       std::uint32_t ean_hi) const;
    // The network firmware for the EAN: in the working directory's "qz_firm" first, then in the
    // program folder's (read once when both are the same file).
    QzFirmwareLookup FindQzFirmware(std::uint64_t ean) const;
    QzFirmwareLookup FindQzFirmwareFile(std::uint64_t ean) const { return FindQzFirmware(ean); }
    // Opens the folder's "ReleaseNotes.txt" with the desktop's default viewer.
    void OpenReleaseNotes(const std::string& folder);

    const std::filesystem::path& ProgramFolder() const { return program_folder_; }

private:
    PelkoLibrary& pelko_;
    VombLibrary& vomb_;
    desktop_services::DesktopServices& desktop_;
    std::filesystem::path program_folder_;
};

}  // namespace pelkoflash_gui
