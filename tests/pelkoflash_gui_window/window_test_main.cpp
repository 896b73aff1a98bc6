// The window tests share one application object, which lives exactly as long as main().
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// Qt itself is not built for the thread sanitizer: its own thread pool's memory handling shows up
// as races between Qt's frames. Races in our code stay reported.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the TSan runtime looks up
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n"
           "race:libQt6Widgets.so.6\n";
}
