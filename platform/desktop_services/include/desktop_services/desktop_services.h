#pragma once
// Opening a document with the desktop's default viewer.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace desktop_services {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Asks the desktop to open `document` with its default viewer and returns at once.
    // True when the request was handed on; whether a viewer really shows it is not known.
    virtual bool OpenDocument(const std::filesystem::path& document) = 0;
};

// Starts the opener program (by default "xdg-open", found through PATH) with the document as
// its only argument. The program is executed directly, never through a shell, so no character
// of the path has a meaning beyond naming the file. The opener runs detached: the caller does
// not wait for the viewer and leaves no child process behind.
class XdgDesktopServices final : public DesktopServices {
public:
    explicit XdgDesktopServices(std::string opener = "xdg-open");
    bool OpenDocument(const std::filesystem::path& document) override;

private:
    std::string opener_;
};

// Remembers every request instead of opening anything; for tests.
class RecordingDesktopServices final : public DesktopServices {
public:
    bool OpenDocument(const std::filesystem::path& document) override;
    std::vector<std::filesystem::path> Opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> opened_;
};

}  // namespace desktop_services
