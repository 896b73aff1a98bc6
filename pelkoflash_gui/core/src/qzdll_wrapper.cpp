/*
 * Loads the QZ shared library on demand, binds its exported functions by name, and wraps device
 * discovery, identify and firmware update on top of them. EnsureLoaded tries the candidate paths
 * in order and then the installed name, and resolves all fourteen functions; if any is missing the
 * library is closed again. ScanDevices creates a client once, scans, and keeps one TQzDeviceInfo
 * per device found. Those objects are destroyed by the next scan or by Release, which also
 * destroys the device list, client and library. QzStatusText and QzUpdateResultText turn the
 * library's codes into log text.
 */
#include "pelkoflash_gui/qzdll_wrapper.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "text_format.h"

namespace pelkoflash_gui {
namespace {

// Thrown by ResolveFunction and caught in ResolveFunctions, so it never leaves this file.
class MissingExport : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Destroys the device iterator however the walk over the devices ends.
class IteratorGuard {
public:
    // A null destroy function makes the guard do nothing.
    IteratorGuard(qz_device_iterator_t iterator, decltype(&qz_device_iterator_destroy) destroy)
        : iterator_(iterator), destroy_(destroy) {}
    IteratorGuard(const IteratorGuard&) = delete;
    IteratorGuard& operator=(const IteratorGuard&) = delete;
    ~IteratorGuard() {
        if (destroy_ != nullptr)
            destroy_(iterator_);
    }

private:
    qz_device_iterator_t iterator_;
    decltype(&qz_device_iterator_destroy) destroy_;
};

}  // namespace

TQzDeviceInfo::TQzDeviceInfo(qz_device_t device_handle, int device_index, std::string name,
                             std::string firmware_version, std::string ean_text,
                             std::uint64_t firmware_ean, std::string firmware_ean_text,
                             std::uint64_t serial_number, std::string serial_number_text,
                             bool firmware_version_known, bool serial_number_known)
    : FDeviceHandle(device_handle),
      FDeviceIndex(device_index),
      FName(std::move(name)),
      FFirmwareVersion(std::move(firmware_version)),
      FEanText(std::move(ean_text)),
      FFirmwareEan(firmware_ean),
      FFirmwareEanText(std::move(firmware_ean_text)),
      FSerialNumber(serial_number),
      FSerialNumberText(std::move(serial_number_text)),
      FFirmwareVersionKnown(firmware_version_known),
      FSerialNumberKnown(serial_number_known) {}

// Nothing is loaded here; the library is opened by the first call that needs it.
TQzDllWrapper::TQzDllWrapper(std::filesystem::path program_folder, std::string installed_name)
    : FProgramFolder(std::move(program_folder)), FInstalledName(std::move(installed_name)) {}

TQzDllWrapper::~TQzDllWrapper() {
    Release();
}

// Six places in order: the program folder and the working directory, then each with the Release
// and then the Debug build folder two levels up. With program folder /opt/app/bin the third
// becomes /opt/dll/qzdll/Release after lexical normalisation.
std::vector<std::filesystem::path> TQzDllWrapper::CandidatePaths(
    const std::filesystem::path& program_folder, const std::filesystem::path& working_directory) {
    const std::filesystem::path release =
        std::filesystem::path("..") / ".." / "dll" / "qzdll" / "Release";
    const std::filesystem::path debug =
        std::filesystem::path("..") / ".." / "dll" / "qzdll" / "Debug";
    const std::array<std::filesystem::path, 6> places = {
        program_folder / kQzLibraryFileName,
        working_directory / kQzLibraryFileName,
        program_folder / release / kQzLibraryFileName,
        working_directory / release / kQzLibraryFileName,
        program_folder / debug / kQzLibraryFileName,
        working_directory / debug / kQzLibraryFileName,
    };
    std::vector<std::filesystem::path> paths;
    paths.reserve(places.size());
    for (const auto& place : places) {
        paths.push_back(std::filesystem::absolute(place).lexically_normal());
    }
    return paths;
}

bool TQzDllWrapper::EnsureLoaded() {
    // Once loaded, later calls return at once without searching again.
    if (FDllHandle)
        return true;
    std::error_code ec;
    const auto working_directory = std::filesystem::current_path(ec);
    for (const auto& path : CandidatePaths(FProgramFolder, working_directory)) {
        // An error while checking a path counts as no file there, and the search moves on.
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        // The library runs threads of its own (discovery) and keeps state in its globals; it stays
        // mapped when released, so nothing of it can run on unmapped code.
        FDllHandle = library_loader::Library::Open(path, nullptr,
                                                   library_loader::Library::Unload::KeepMapped);
        if (FDllHandle) {
            FLoadedPath = path;
            break;
        }
    }
    if (!FDllHandle) {
        // Installed: the library is in the library folder beside the program's folder (the run
        // path) or in the system library folders.
        FDllHandle = library_loader::Library::Open(FInstalledName, nullptr,
                                                   library_loader::Library::Unload::KeepMapped);
        if (FDllHandle)
            FLoadedPath = FInstalledName;
    }
    if (!FDllHandle)
        return false;
    // Binding is all or nothing: with any function missing the library is closed and the load
    // counts as failed.
    if (!ResolveFunctions()) {
        FDllHandle.Close();
        FLoadedPath.clear();
        return false;
    }
    return true;
}

void* TQzDllWrapper::ResolveFunction(const char* name) {
    void* address = FDllHandle.Symbol(name);
    if (address == nullptr) {
        // Throws instead of returning null, so one check in ResolveFunctions covers every name.
        throw MissingExport(Format("FlashDll: function %s not found.", name));
    }
    return address;
}

bool TQzDllWrapper::ResolveFunctions() {
    try {
        // Each address is cast to the exact pointer type of the field it fills.
        auto resolve = [this](auto& field, const char* name) {
            field =
                reinterpret_cast<std::remove_reference_t<decltype(field)>>(ResolveFunction(name));
        };
        resolve(FClientCreate, "qz_client_create");
        resolve(FClientDestroy, "qz_client_destroy");
        resolve(FClientScanForDevicesWithTimeout, "qz_client_scan_for_devices_with_timeout");
        resolve(FDeviceListDestroy, "qz_device_list_destroy");
        resolve(FDeviceIteratorCreate, "qz_device_iterator_create");
        resolve(FDeviceIteratorDestroy, "qz_device_iterator_destroy");
        resolve(FDeviceIteratorNext, "qz_device_iterator_next");
        resolve(FDeviceGetName, "qz_device_get_name");
        resolve(FDeviceGetFirmwareEan, "qz_device_get_firmware_ean");
        resolve(FDeviceGetFirmwareVersion, "qz_device_get_firmware_version");
        resolve(FDeviceGetSerialNumber, "qz_device_get_serial_number");
        resolve(FDeviceGetEan, "qz_device_get_ean");
        resolve(FDeviceIdentify, "qz_device_identify");
        resolve(FDeviceUpdateFirmwareFromPath, "qz_device_update_firmware_from_path");
        return true;
    } catch (const std::exception&) {
        // The missing export is not reported: the wizard simply works without network devices.
        ClearFunctions();
        return false;
    }
}

void TQzDllWrapper::ClearFunctions() {
    FClientCreate = nullptr;
    FClientDestroy = nullptr;
    FClientScanForDevicesWithTimeout = nullptr;
    FDeviceListDestroy = nullptr;
    FDeviceIteratorCreate = nullptr;
    FDeviceIteratorDestroy = nullptr;
    FDeviceIteratorNext = nullptr;
    FDeviceGetName = nullptr;
    FDeviceGetFirmwareEan = nullptr;
    FDeviceGetFirmwareVersion = nullptr;
    FDeviceGetSerialNumber = nullptr;
    FDeviceGetEan = nullptr;
    FDeviceIdentify = nullptr;
    FDeviceUpdateFirmwareFromPath = nullptr;
}

void TQzDllWrapper::ClearDevices() {
    // Device records go first, then the list they were read from.
    FDevices.clear();
    if (FDeviceListDestroy != nullptr && FDeviceList != nullptr)
        FDeviceListDestroy(FDeviceList);
    FDeviceList = nullptr;
}

// Devices, then client, then library; every function pointer is cleared, so the next EnsureLoaded
// loads and binds afresh.
void TQzDllWrapper::Release() {
    ClearDevices();
    if (FClientDestroy != nullptr && FClient != nullptr)
        FClientDestroy(FClient);
    FClient = nullptr;
    FDllHandle.Close();
    FLoadedPath.clear();
    ClearFunctions();
}

bool TQzDllWrapper::ScanDevices(std::uint32_t timeout_ms) {
    // Earlier devices are dropped even when loading or scanning fails, which leaves the count at
    // 0.
    ClearDevices();
    if (!EnsureLoaded())
        return false;
    if (FClient == nullptr)
        FClient = FClientCreate();
    if (FClient == nullptr)
        return false;
    if (FClientScanForDevicesWithTimeout(FClient, &FDeviceList, timeout_ms) != QZ_STATUS_SUCCESS) {
        return false;
    }
    // A successful scan without a list counts as success with no devices.
    if (FDeviceList == nullptr)
        return true;
    qz_device_iterator_t iterator = FDeviceIteratorCreate(FDeviceList);
    if (iterator == nullptr)
        return false;
    // The iterator is destroyed however the loop ends, including by an exception from push_back.
    IteratorGuard guard(iterator, FDeviceIteratorDestroy);

    // Counts devices in iterator order from 0; the record keeps it as its index and it numbers the
    // fallback name, "QZ Device 1" for the first.
    int index = 0;
    for (qz_device_t device = FDeviceIteratorNext(iterator); device != nullptr;
         device = FDeviceIteratorNext(iterator), ++index) {
        std::array<char, 256> name_buffer{};
        std::string name;
        if (FDeviceGetName(device, name_buffer.data(), name_buffer.size()) == QZ_STATUS_SUCCESS) {
            // The last byte is forced to NUL, so a name filling the whole buffer is cut at 255
            // characters.
            name_buffer.back() = '\0';
            name = name_buffer.data();
        } else {
            name = "QZ Device " + std::to_string(index + 1);
        }

        std::array<char, 64> version_buffer{};
        // An unreadable version shows as "0.0.0", with version_known false to tell it apart.
        std::string firmware_version = "0.0.0";
        const bool version_known =
            FDeviceGetFirmwareVersion(device, version_buffer.data(), version_buffer.size()) ==
            QZ_STATUS_SUCCESS;
        if (version_known) {
            version_buffer.back() = '\0';
            firmware_version = version_buffer.data();
        }

        std::uint64_t value = 0;
        const std::string ean_text =
            FDeviceGetEan(device, &value) == QZ_STATUS_SUCCESS ? QzHexText(value) : "n/a";

        std::uint64_t firmware_ean = 0;
        std::string firmware_ean_text = "n/a";
        value = 0;
        if (FDeviceGetFirmwareEan(device, &value) == QZ_STATUS_SUCCESS) {
            firmware_ean = value;
            firmware_ean_text = QzHexText(value);
        }

        std::uint64_t serial_number = 0;
        // The serial number is written in decimal, or "n/a" with serial_known false.
        std::string serial_text = "n/a";
        value = 0;
        const bool serial_known = FDeviceGetSerialNumber(device, &value) == QZ_STATUS_SUCCESS;
        if (serial_known) {
            serial_number = value;
            serial_text = std::to_string(value);
        }

        FDevices.push_back(std::make_unique<TQzDeviceInfo>(
            device, index, std::move(name), std::move(firmware_version), ean_text, firmware_ean,
            std::move(firmware_ean_text), serial_number, std::move(serial_text), version_known,
            serial_known));
    }
    return true;
}

int TQzDllWrapper::DeviceCount() const {
    return static_cast<int>(FDevices.size());
}

// Out-of-range indexes give null; the pointer stays valid only until the next ClearDevices.
TQzDeviceInfo* TQzDllWrapper::GetDevice(int index) const {
    if (index < 0 || index >= DeviceCount())
        return nullptr;
    return FDevices[static_cast<std::size_t>(index)].get();
}

// 1 for a missing device or handle or an unusable library, otherwise the library's status.
int TQzDllWrapper::IdentifyDevice(const TQzDeviceInfo* device) {
    if (device == nullptr || device->DeviceHandle() == nullptr)
        return 1;
    if (!EnsureLoaded() || FDeviceIdentify == nullptr)
        return 1;
    return FDeviceIdentify(device->DeviceHandle());
}

int TQzDllWrapper::UpdateDeviceFromPath(const TQzDeviceInfo* device,
                                        const std::string& firmware_path,
                                        const TqzFirmwareUpdateCallbacks* callbacks) {
    // The callbacks pointer goes to the library unchanged, so the struct must outlive the call.
    if (device == nullptr || device->DeviceHandle() == nullptr)
        return 1;
    if (EnsureLoaded() && FDeviceUpdateFirmwareFromPath != nullptr) {
        return FDeviceUpdateFirmwareFromPath(device->DeviceHandle(), firmware_path.c_str(),
                                             callbacks);
    }
    return 1;
}

// Any code not listed, including the wrapper's own 1, gives "unknown status".
std::string QzStatusText(std::int32_t code) {
    switch (code) {
        case 0:
            return "success";
        case 10:
            return "operation not permitted";
        case 11:
            return "operation failed";
        case 12:
            return "operation not supported by device";
        case 13:
            return "operation not supported by interface";
        case 102:
            return "unknown network error";
        case 103:
            return "unable to connect";
        case 105:
            return "socket write error";
        case 150:
            return "file open error";
        case 151:
            return "file read error";
        case 160:
            return "threading error";
        case 200:
            return "not implemented";
        case 201:
            return "buffer too small";
        case 207:
            return "invalid usage";
        case 208:
            return "invalid UTF-8";
        case 1000:
            return "unspecified error";
        default:
            return "unknown status";
    }
}

// ProgramBtnClick passes the update result with 10000 taken off.
std::string QzUpdateResultText(std::uint32_t code) {
    switch (code) {
        case 0:
            return "success";
        case 1:
            return "transfer error";
        case 2:
            return "firmware failed signature check";
        case 3:
            return "firmware corrupt";
        case 4:
            return "firmware is for another device";
        case 5:
            return "unknown firmware update error";
        default:
            return "unknown firmware update result";
    }
}

// Always 16 upper-case hex digits with leading zeros: 255 gives "00000000000000FF".
std::string QzHexText(std::uint64_t value) {
    return Format("%016llX", static_cast<unsigned long long>(value));
}

}  // namespace pelkoflash_gui
