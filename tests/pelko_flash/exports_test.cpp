// The exported programming API of libpelko_flash.so, loaded as the wizard and the console host
// load it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pelko_flash.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;

// Loads libpelko_flash.so from the test binary's folder and resolves every exported entry point by
// name. A null handle or a null pointer is left for SetUp to report.
struct Exports {
    void* library = nullptr;
    decltype(&register_printf_callback_pelko) register_sink;
    decltype(&SetFilenamePelko) set_filename;
    decltype(&GetEanPelko) get_ean;
    decltype(&matchIniPelko) match_ini;
    decltype(&DoProgramPelko) do_program;
    decltype(&cleanup_and_reset_pelko) cleanup;
    decltype(&DllMain) dll_main;
    pelko_flash_main main;

    Exports() {
        ::setenv("PELKO_CLOCK", "virtual", 1);  // failed opens pause without waiting
        char self[4096];
        // readlink writes no terminating nul, so the path is built from the returned length.
        ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path(self, static_cast<std::size_t>(length));
        // Keeps everything up to and including the last '/', so the library is looked for beside
        // the test binary.
        path = path.substr(0, path.find_last_of('/') + 1) + "libpelko_flash.so";
        // RTLD_NOW binds every symbol at load, so an unresolved dependency shows as a null handle
        // with dlerror text. RTLD_LOCAL keeps the library's symbols out of the global scope.
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // SetUp asserts the handle before it reads any pointer, so members left unresolved here
        // are never used.
        if (library == nullptr)
            return;
        resolve(register_sink, "register_printf_callback_pelko");
        resolve(set_filename, "SetFilenamePelko");
        resolve(get_ean, "GetEanPelko");
        resolve(match_ini, "matchIniPelko");
        resolve(do_program, "DoProgramPelko");
        resolve(cleanup, "cleanup_and_reset_pelko");
        resolve(dll_main, "DllMain");
        resolve(main, "main");
    }
    ~Exports() {
        if (library != nullptr)
            ::dlclose(library);
    }
    template <typename F>
    void resolve(F& function, const char* name) {
        // dlsym returns void*, which is cast to the exact pointer type of the export. A missing
        // symbol gives null.
        function = reinterpret_cast<F>(::dlsym(library, name));
    }
};

class ExportedApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(api.library, nullptr) << ::dlerror();
        // Every pointer is cast to void* so one loop can check all eight exports.
        for (void* f : {(void*)api.register_sink, (void*)api.set_filename, (void*)api.get_ean,
                        (void*)api.match_ini, (void*)api.do_program, (void*)api.cleanup,
                        (void*)api.dll_main, (void*)api.main}) {
            ASSERT_NE(f, nullptr);
        }
        lab = start_lab(
            folder,
            R"([{"card": 0, "ean": "0000000100000002", "serial": 99, "firmware": "2.1.7"}])");
        write_text(
            "pelkoflash.ini",
            "[default]\nMajorVersion=2\n[index]\nF0=e\n[e]\nEanLo=2\nEanHi=1\nFile=fw.img\n");
        write_file(folder.path() / "fw.img", make_image({}));
        // Clears captured messages so nothing from an earlier test is compared.
        captured() = {};
    }

    ScratchFolder folder;
    std::unique_ptr<pelko_lab::Lab> lab;
    // Declared last, so it is destroyed first: the library is closed before the lab stops and the
    // folder is removed.
    Exports api;
};

TEST_F(ExportedApi, WizardCallingOrderWithAndWithoutSink) {
    for (bool with_sink : {true, false}) {
        api.register_sink(with_sink ? &capture_sink : nullptr);
        captured() = {};
        std::uint32_t lo = 0, hi = 0;
        EXPECT_EQ(api.get_ean("zbusy", 0, &lo, &hi), 0);
        EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(2u, 1u));
        EXPECT_EQ(api.match_ini("pelkoflash.ini", lo, hi), 0);
        api.set_filename("pelkoflash.ini");
        EXPECT_EQ(api.do_program("zbusy", 0), 0);
        // do_program leaves the channel open, so the first cleanup returns 1 and the second, on an
        // empty slot, returns 0.
        EXPECT_EQ(api.cleanup("zbusy", 0), 1);
        EXPECT_EQ(api.cleanup("zbusy", 0), 0);
        // The lab has no device on card 5, so the EAN read fails with 1.
        EXPECT_EQ(api.get_ean("zbusy", 5, &lo, &hi), 1);
        if (with_sink) {
            // Serial 99 is padded to seven digits, and firmware 2.1.7 prints as 2.01.007.
            EXPECT_EQ(captured().texts.front(),
                      "Serial Number:            0000099\nCurrent Firmware Version: 2.01.007\n");
            EXPECT_NE(captured().all.find("The firmware was updated successfully."),
                      std::string::npos);
            EXPECT_NE(captured().all.find("Failed to open the device driver zbusy."),
                      std::string::npos);
        } else {
            EXPECT_TRUE(captured().all.empty());
        }
    }
    // One commit per pass makes 2, and check_major 2 comes from the index's [default]
    // MajorVersion.
    EXPECT_EQ(lab->report("zbusy", 0).commits, 2u);
    EXPECT_EQ(lab->report("zbusy", 0).check_major, 2u);
}

TEST_F(ExportedApi, LoadDefaultsAndConsoleExitRequest) {
    api.register_sink(&capture_sink);
    // Library use after load: index mode with the index named by SetFilename.
    api.set_filename("pelkoflash.ini");
    EXPECT_EQ(api.do_program("zbusy", 0), 0);
    api.cleanup("zbusy", 0);

    std::string program = "pelko_flash";
    char* argv[] = {program.data(), nullptr};
    try {
        // main reports its exit as a thrown ExitRequest with status 1 instead of ending the
        // process.
        api.main(1, argv);
        ADD_FAILURE() << "main without a file must request an exit";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    // main turned index mode off; DllMain on attach restores the defaults.
    api.set_filename("pelkoflash.ini");
    captured() = {};
    // With index mode off, the index file is read as an image and fails the size check.
    EXPECT_EQ(api.do_program("zbusy", 0), 1);
    EXPECT_NE(captured().all.find("Error: File 'pelkoflash.ini' was truncated"), std::string::npos);
    api.cleanup("zbusy", 0);
    EXPECT_EQ(api.dll_main(nullptr, 2, nullptr), 1);
    EXPECT_EQ(api.do_program("zbusy", 0), 1) << "other reasons change nothing";
    api.cleanup("zbusy", 0);
    EXPECT_EQ(api.dll_main(nullptr, 1, nullptr), 1);
    api.set_filename("pelkoflash.ini");
    EXPECT_EQ(api.do_program("zbusy", 0), 0);
    api.cleanup("zbusy", 0);
}

TEST_F(ExportedApi, MessagesAreCutAt1999Characters) {
    api.register_sink(&capture_sink);
    const std::string long_name(3000, 'n');
    std::uint32_t lo, hi;
    // A 3000-character device name makes the open-failure message longer than the sink limit, so
    // it arrives as one text cut to 1999 characters.
    EXPECT_EQ(api.get_ean(long_name.c_str(), 0, &lo, &hi), 1);
    ASSERT_EQ(captured().texts.size(), 1u);
    EXPECT_EQ(captured().texts[0].size(), 1999u);
    EXPECT_EQ(captured().texts[0].substr(0, 33), "Failed to open the device driver ");
}

}  // namespace
}  // namespace pelko_flash
