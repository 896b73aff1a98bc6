#pragma once
// The wizard's binding of the network device library, loaded at run time.
//
// The library is looked for when it is first needed, in six places in a fixed order, and when
// none of them holds it, by its versioned name through the dynamic linker (an installed wizard:
// the run path beside the program, then the system library folders); without it the wizard works
// on without network devices. The binding owns the client and the device list
// of the last scan, and a TQzDeviceInfo snapshot of every device of that scan.

#include <qz_api.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library_loader/library.h"

namespace pelkoflash_gui {

// File name of the network device library.
inline constexpr const char* kQzLibraryFileName = "libqz_api.so";
// Its versioned name (SONAME), as an installed system holds it.
#define PF_QZ_STRINGIFY_(x) #x
#define PF_QZ_STRINGIFY(x) PF_QZ_STRINGIFY_(x)
inline constexpr const char* kQzLibrarySoname =
    "libqz_api.so." PF_QZ_STRINGIFY(QZ_API_VERSION_MAJOR);
#undef PF_QZ_STRINGIFY
#undef PF_QZ_STRINGIFY_

// One network device as seen by the last scan.
class TQzDeviceInfo {
public:
    TQzDeviceInfo(qz_device_t device_handle, int device_index, std::string name,
                  std::string firmware_version, std::string ean_text, std::uint64_t firmware_ean,
                  std::string firmware_ean_text, std::uint64_t serial_number,
                  std::string serial_number_text, bool firmware_version_known = true,
                  bool serial_number_known = true);

    // Borrowed from the scan's device list; valid as long as that list lives.
    qz_device_t DeviceHandle() const { return FDeviceHandle; }
    int DeviceIndex() const { return FDeviceIndex; }
    const std::string& Name() const { return FName; }
    // "0.0.0" when the query failed: see FirmwareVersionKnown.
    const std::string& FirmwareVersion() const { return FFirmwareVersion; }
    bool FirmwareVersionKnown() const { return FFirmwareVersionKnown; }
    const std::string& EanText() const { return FEanText; }
    std::uint64_t FirmwareEan() const { return FFirmwareEan; }
    const std::string& FirmwareEanText() const { return FFirmwareEanText; }
    std::uint64_t SerialNumber() const { return FSerialNumber; }
    const std::string& SerialNumberText() const { return FSerialNumberText; }
    bool SerialNumberKnown() const { return FSerialNumberKnown; }

private:
    qz_device_t FDeviceHandle;
    int FDeviceIndex;
    std::string FName;
    std::string FFirmwareVersion;
    std::string FEanText;
    std::uint64_t FFirmwareEan;
    std::string FFirmwareEanText;
    std::uint64_t FSerialNumber;
    std::string FSerialNumberText;
    bool FFirmwareVersionKnown;
    bool FSerialNumberKnown;
};

using TqzFirmwareUpdateCallbacks = qz_firmware_update_callbacks_t;

class TQzDllWrapper {
public:
    // `program_folder` is the first place the library is looked for; the working directory of
    // the moment of loading is the second. `installed_name` is handed to the dynamic linker when
    // none of the six places holds the library.
    explicit TQzDllWrapper(
        std::filesystem::path program_folder = library_loader::ExecutableFolder(),
        std::string installed_name = kQzLibrarySoname);
    TQzDllWrapper(const TQzDllWrapper&) = delete;
    TQzDllWrapper& operator=(const TQzDllWrapper&) = delete;
    virtual ~TQzDllWrapper();

    // Loads the library and resolves its exports unless that is done already. A failed load is
    // tried again on the next call.
    bool EnsureLoaded();
    // Releases the device list, the client and the library.
    void Release();

    // Scans for `timeout_ms` and snapshots every device found. False when the library cannot be
    // loaded or the scan fails; the previous devices are gone in every case.
    virtual bool ScanDevices(std::uint32_t timeout_ms);
    virtual int DeviceCount() const;
    // The device at `index` of the last scan, or nullptr.
    virtual TQzDeviceInfo* GetDevice(int index) const;
    // Asks the device to identify itself; 1 when the library cannot be called.
    virtual int IdentifyDevice(const TQzDeviceInfo* device);
    // Runs a firmware update and returns when it has ended; 1 when the library cannot be called.
    virtual int UpdateDeviceFromPath(const TQzDeviceInfo* device, const std::string& firmware_path,
                                     const TqzFirmwareUpdateCallbacks* callbacks);

    // The six places, in the order they are tried (before the versioned name).
    static std::vector<std::filesystem::path> CandidatePaths(
        const std::filesystem::path& program_folder,
        const std::filesystem::path& working_directory);
    // The library file that is loaded (the installed name when the dynamic linker found it),
    // empty when none is.
    const std::filesystem::path& LoadedPath() const { return FLoadedPath; }

protected:
    void ClearDevices();
    std::vector<std::unique_ptr<TQzDeviceInfo>> FDevices;

private:
    void* ResolveFunction(const char* name);
    bool ResolveFunctions();
    void ClearFunctions();

    std::filesystem::path FProgramFolder;
    std::string FInstalledName;
    std::filesystem::path FLoadedPath;
    library_loader::Library FDllHandle;
    qz_client_t FClient = nullptr;
    qz_device_list_t FDeviceList = nullptr;

    decltype(&qz_client_create) FClientCreate = nullptr;
    decltype(&qz_client_destroy) FClientDestroy = nullptr;
    decltype(&qz_client_scan_for_devices_with_timeout) FClientScanForDevicesWithTimeout = nullptr;
    decltype(&qz_device_list_destroy) FDeviceListDestroy = nullptr;
    decltype(&qz_device_iterator_create) FDeviceIteratorCreate = nullptr;
    decltype(&qz_device_iterator_destroy) FDeviceIteratorDestroy = nullptr;
    decltype(&qz_device_iterator_next) FDeviceIteratorNext = nullptr;
    decltype(&qz_device_get_name) FDeviceGetName = nullptr;
    decltype(&qz_device_get_firmware_ean) FDeviceGetFirmwareEan = nullptr;
    decltype(&qz_device_get_firmware_version) FDeviceGetFirmwareVersion = nullptr;
    decltype(&qz_device_get_serial_number) FDeviceGetSerialNumber = nullptr;
    decltype(&qz_device_get_ean) FDeviceGetEan = nullptr;
    decltype(&qz_device_identify) FDeviceIdentify = nullptr;
    decltype(&qz_device_update_firmware_from_path) FDeviceUpdateFirmwareFromPath = nullptr;
};

// Log texts of the library's status codes and of the firmware-update results.
std::string QzStatusText(std::int32_t code);
std::string QzUpdateResultText(std::uint32_t code);

// 16 upper-case hexadecimal digits, zero-padded.
std::string QzHexText(std::uint64_t value);

}  // namespace pelkoflash_gui
