/*
 * Tests the binding that loads the QZ library at run time: the order of its six candidate paths,
 * quiet answers when nothing loads, rejection of a library missing an export, the installed name
 * as the last place, device snapshots from a scan, and the texts for status and update-result
 * codes. Fake libraries are copied into a temporary working directory, where one of the binding's
 * places finds them. A second handle on the same file reads the fake's counters of created and
 * destroyed objects. This lets the tests check how long the client, the lists and the iterators
 * live across scans and after the wrapper is gone.
 */
#include "pelkoflash_gui/qzdll_wrapper.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes.h"
#include "pelkoflash_gui/program_thread.h"

namespace pelkoflash_gui::testing {
namespace {

namespace fs = std::filesystem;

// The fields are read through the pointer that fake_qz_counters returns, so their order and types
// have to match the fake's own layout.
struct Counters {
    int clients_created;
    int clients_destroyed;
    int lists_destroyed;
    int iterators_destroyed;
    int identified;
};

// Places a copy of a fake library at `destination`.
void PlaceLibrary(const char* built_folder, const fs::path& destination) {
    // copy_file creates no folders, so the parent is made first; overwrite_existing lets a copy
    // replace an earlier one at the same place.
    fs::create_directories(destination.parent_path());
    fs::copy_file(fs::path(built_folder) / kQzLibraryFileName, destination,
                  fs::copy_options::overwrite_existing);
}

// Keeps a library loaded beside the binding's own loading, to read the fake's counters.
class CounterReader {
public:
    // dlopen on a path that is already loaded returns the same object with a raised reference
    // count. The counters are therefore those the wrapper's copy updates, and they stay readable
    // after the wrapper unloads its handle.
    explicit CounterReader(const fs::path& library)
        : handle_(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~CounterReader() {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }
    Counters& Get() {
        // The symbol is looked up on every call, and the result refers into the fake's storage, so
        // each read shows the latest counts.
        auto read = reinterpret_cast<Counters* (*)()>(::dlsym(handle_, "fake_qz_counters"));
        return *read();
    }

private:
    void* handle_;
};

TEST(QzDllWrapper, LooksInSixPlacesInOrder) {
    // Both folders are climbed two levels for the build places. For example, /opt/wiz/bin gives
    // /opt/dll/qzdll/Release and /home/u/work gives /home/dll/qzdll/Release. Release comes before
    // Debug, and within each the program folder comes before the working directory.
    const auto paths = TQzDllWrapper::CandidatePaths("/opt/wiz/bin", "/home/u/work");
    const std::vector<fs::path> expected = {
        "/opt/wiz/bin/libqz_api.so",           "/home/u/work/libqz_api.so",
        "/opt/dll/qzdll/Release/libqz_api.so", "/home/dll/qzdll/Release/libqz_api.so",
        "/opt/dll/qzdll/Debug/libqz_api.so",   "/home/dll/qzdll/Debug/libqz_api.so",
    };
    EXPECT_EQ(paths, expected);
}

TEST(QzDllWrapper, WithoutALibraryEverythingAnswersQuietly) {
    TempWorkingDirectory cwd;
    // The installed name is one no library carries, so even the last place fails and nothing is
    // loaded.
    TQzDllWrapper wrapper(cwd.Path(), "libqz_api_not_installed.so.0");
    EXPECT_FALSE(wrapper.ScanDevices(0));
    EXPECT_EQ(wrapper.DeviceCount(), 0);
    EXPECT_EQ(wrapper.GetDevice(0), nullptr);
    TQzDeviceInfo info(reinterpret_cast<qz_device_t>(0x10), 0, "x", "0.0.0", "n/a", 0, "n/a", 0,
                       "n/a");
    // Without a library, identify and update both return status 1, also for a null device.
    EXPECT_EQ(wrapper.IdentifyDevice(&info), 1);
    EXPECT_EQ(wrapper.UpdateDeviceFromPath(&info, "/fw.bin", nullptr), 1);
    EXPECT_EQ(wrapper.IdentifyDevice(nullptr), 1);
}

TEST(QzDllWrapper, LibraryLackingAnExportIsUnloadedAgain) {
    TempWorkingDirectory cwd;
    PlaceLibrary(FAKE_QZ_NO_IDENTIFY_DIR, cwd.Path() / kQzLibraryFileName);
    // The program folder "elsewhere" holds nothing, so the copy in the working directory is the
    // one found; it lacks an export, so loading fails and no path is kept.
    TQzDllWrapper wrapper(cwd.Path() / "elsewhere");
    EXPECT_FALSE(wrapper.EnsureLoaded());
    EXPECT_TRUE(wrapper.LoadedPath().empty());
    EXPECT_FALSE(wrapper.ScanDevices(0));
}

// After the six places the installed library is loaded through the dynamic linker; a library in
// one of the six places always wins, even one that cannot be used.
TEST(QzDllWrapper, InstalledLibraryIsTheLastPlace) {
    struct Case {
        const char* name;
        bool library_in_working_directory;
        bool loaded;
    };
    for (const Case& c : {Case{"only installed", false, true},
                          Case{"unusable one in a place first", true, false}}) {
        SCOPED_TRACE(c.name);
        TempWorkingDirectory cwd;
        if (c.library_in_working_directory)
            PlaceLibrary(FAKE_QZ_NO_IDENTIFY_DIR, cwd.Path() / kQzLibraryFileName);
        const fs::path installed = fs::path(FAKE_QZ_FULL_DIR) / kQzLibraryFileName;
        // The installed name is the absolute path of the full fake, so the dynamic linker can load
        // it without a search.
        TQzDllWrapper wrapper(cwd.Path() / "bin", installed.string());
        EXPECT_EQ(wrapper.EnsureLoaded(), c.loaded);
        // When the unusable copy is found first, the installed library is not tried, and
        // LoadedPath stays empty.
        EXPECT_EQ(wrapper.LoadedPath(), c.loaded ? installed : fs::path());
    }
}

// The name handed to the dynamic linker is the one the built library is installed under.
TEST(QzDllWrapper, InstalledNameIsTheLibrarySoname) {
    EXPECT_STREQ(kQzLibrarySoname, QZ_API_BUILT_SONAME);
}

TEST(QzDllWrapper, ScanSnapshotsDevicesWithFallbacks) {
    TempWorkingDirectory cwd;
    // Found through the working directory's "../../dll/qzdll/Debug" place.
    const fs::path library = cwd.Path() / "dll/qzdll/Debug" / kQzLibraryFileName;
    PlaceLibrary(FAKE_QZ_FULL_DIR, library);
    // The relative folders are made inside the temporary directory, and the move to a/b makes
    // "../../dll/qzdll/Debug" resolve to the library placed above.
    fs::create_directories("a/b");
    fs::current_path("a/b");
    // The reader lives outside the wrapper's scope, so the counters can still be read once the
    // wrapper has been destroyed.
    CounterReader reader(library);
    {
        TQzDllWrapper wrapper(cwd.Path() / "no_program_here");
        ASSERT_TRUE(wrapper.ScanDevices(1000));
        EXPECT_EQ(wrapper.LoadedPath(), library);
        ASSERT_EQ(wrapper.DeviceCount(), 2);
        const TQzDeviceInfo* first = wrapper.GetDevice(0);
        EXPECT_EQ(first->Name(), "Gateway");
        EXPECT_EQ(first->FirmwareVersion(), "3.1.4");
        // EAN texts are sixteen zero-padded hex digits: 0xABCDEF0123 gives 000000ABCDEF0123. The
        // serial text is decimal, here the largest 64-bit value.
        EXPECT_EQ(first->EanText(), "0007331453000017");
        EXPECT_EQ(first->FirmwareEan(), 0xABCDEF0123ULL);
        EXPECT_EQ(first->FirmwareEanText(), "000000ABCDEF0123");
        EXPECT_EQ(first->SerialNumberText(), "18446744073709551615");
        const TQzDeviceInfo* second = wrapper.GetDevice(1);
        EXPECT_EQ(second->DeviceIndex(), 1);
        // The second device reports nothing, so its name comes from its index plus one, and the
        // other fields take the fallbacks "0.0.0", "n/a" and zero.
        EXPECT_EQ(second->Name(), "QZ Device 2");
        EXPECT_EQ(second->FirmwareVersion(), "0.0.0");
        EXPECT_EQ(second->EanText(), "n/a");
        EXPECT_EQ(second->FirmwareEan(), 0u);
        EXPECT_EQ(second->FirmwareEanText(), "n/a");
        EXPECT_EQ(second->SerialNumber(), 0u);
        EXPECT_EQ(second->SerialNumberText(), "n/a");

        EXPECT_EQ(wrapper.IdentifyDevice(second), 10);
        TQzThread worker(0);
        // The worker is the callbacks' context, so QzUpdateStarting records the total on it; the
        // total expected is the length of the path, 13.
        qz_firmware_update_callbacks_t callbacks{&worker, QzUpdateStarting, nullptr, nullptr,
                                                 nullptr};
        EXPECT_EQ(wrapper.UpdateDeviceFromPath(first, "/fw/image.bin", &callbacks), 0);
        EXPECT_EQ(worker.TotalTransferBytes, std::string("/fw/image.bin").size());

        // A second scan keeps the client and drops the previous list.
        ASSERT_TRUE(wrapper.ScanDevices(1000));
        // After two scans there is still one client, the first list is gone and two iterators have
        // been destroyed.
        EXPECT_EQ(reader.Get().clients_created, 1);
        EXPECT_EQ(reader.Get().lists_destroyed, 1);
        EXPECT_EQ(reader.Get().iterators_destroyed, 2);
    }
    // Destroying the wrapper drops the second list and the one client.
    EXPECT_EQ(reader.Get().lists_destroyed, 2);
    EXPECT_EQ(reader.Get().clients_destroyed, 1);
}

TEST(QzDllWrapper, FailingScanGivesNoDevices) {
    TempWorkingDirectory cwd;
    PlaceLibrary(FAKE_QZ_FULL_DIR, cwd.Path() / kQzLibraryFileName);
    ::setenv("FAKE_QZ_SCAN_STATUS", "103", 1);
    TQzDllWrapper wrapper(cwd.Path());
    EXPECT_FALSE(wrapper.ScanDevices(0));
    ::unsetenv("FAKE_QZ_SCAN_STATUS");
    EXPECT_EQ(wrapper.DeviceCount(), 0);
    // The same wrapper scans successfully once the variable is gone, so a failed scan leaves it
    // usable.
    EXPECT_TRUE(wrapper.ScanDevices(0));
    EXPECT_EQ(wrapper.DeviceCount(), 2);
}

TEST(QzTexts, StatusAndUpdateResultTables) {
    // Codes 14, 1 and -1 lie between or below the known ones and fall back to "unknown status".
    const std::pair<int, const char*> statuses[] = {{0, "success"},
                                                    {10, "operation not permitted"},
                                                    {11, "operation failed"},
                                                    {12, "operation not supported by device"},
                                                    {13, "operation not supported by interface"},
                                                    {102, "unknown network error"},
                                                    {103, "unable to connect"},
                                                    {105, "socket write error"},
                                                    {150, "file open error"},
                                                    {151, "file read error"},
                                                    {160, "threading error"},
                                                    {200, "not implemented"},
                                                    {201, "buffer too small"},
                                                    {207, "invalid usage"},
                                                    {208, "invalid UTF-8"},
                                                    {1000, "unspecified error"},
                                                    {14, "unknown status"},
                                                    {1, "unknown status"},
                                                    {-1, "unknown status"}};
    for (auto [code, text] : statuses)
        EXPECT_EQ(QzStatusText(code), text) << code;
    // Result 5 has its own text, which differs from the fallback that 7 and the largest value get.
    const std::pair<std::uint32_t, const char*> results[] = {
        {0, "success"},
        {1, "transfer error"},
        {2, "firmware failed signature check"},
        {3, "firmware corrupt"},
        {4, "firmware is for another device"},
        {5, "unknown firmware update error"},
        {7, "unknown firmware update result"},
        {0xFFFFFFFFu, "unknown firmware update result"}};
    for (auto [code, text] : results)
        EXPECT_EQ(QzUpdateResultText(code), text) << code;
}

}  // namespace
}  // namespace pelkoflash_gui::testing
