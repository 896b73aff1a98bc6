// The wizard's platform layers: library loading and opening documents.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop_services/desktop_services.h"
#include "fakes.h"
#include "library_loader/library.h"
#include "test_files.h"

namespace pelkoflash_gui::testing {
namespace {

namespace fs = std::filesystem;

// A failed Open yields an object that tests false, an error text, and null for any symbol.
// FAKE_QZ_FULL_DIR is a build-time path to the fake QZ library. After a move the source tests
// false, and Close makes the target test false too.
TEST(LibraryLoader, LoadsResolvesAndReportsFailures) {
    std::string error;
    library_loader::Library missing =
        library_loader::Library::Open("/nonexistent/libnothing.so", &error);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(missing.Symbol("anything"), nullptr);

    library_loader::Library library =
        library_loader::Library::Open(fs::path(FAKE_QZ_FULL_DIR) / "libqz_api.so", &error);
    ASSERT_TRUE(library) << error;
    EXPECT_NE(library.Symbol("qz_client_create"), nullptr);
    EXPECT_EQ(library.Symbol("qz_no_such_export"), nullptr);
    library_loader::Library moved = std::move(library);
    EXPECT_FALSE(library);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(moved);
    moved.Close();
    EXPECT_FALSE(moved);
}

// The opener script appends each argument it receives as its own line. The document name holds
// shell substitution, a semicolon and quotes: passed through a shell, it would create "injected"
// or split into several arguments.
TEST(DesktopServices, OpenerGetsThePathAsOneArgumentWithoutAShell) {
    TempWorkingDirectory cwd;
    // An opener that writes its arguments, one per line, into a file.
    const fs::path opener = cwd.Path() / "opener";
    const fs::path record = cwd.Path() / "opened.txt";
    WriteFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                          record.string() + "'; done\n");
    // owner_all gives the script its execute bit, without which it could not run as the opener.
    fs::permissions(opener, fs::perms::owner_all);

    desktop_services::XdgDesktopServices desktop(opener.string());
    const fs::path document = cwd.Path() / "notes $(touch injected) ; 'x'.txt";
    ASSERT_TRUE(desktop.OpenDocument(document));

    std::string line;
    // Polls up to 200 times at 10 ms, about two seconds, until the detached opener has written its
    // first line.
    for (int attempt = 0; attempt < 200 && line.empty(); ++attempt) {  // the opener runs detached
        std::ifstream in(record);
        std::getline(in, line);
        if (line.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line, document.string());
    EXPECT_FALSE(fs::exists(cwd.Path() / "injected"));

    // An opener program that cannot be found makes OpenDocument return false.
    EXPECT_FALSE(
        desktop_services::XdgDesktopServices("no-such-opener-program").OpenDocument(document));
}

}  // namespace
}  // namespace pelkoflash_gui::testing
