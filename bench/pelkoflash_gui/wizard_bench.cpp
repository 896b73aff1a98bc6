// pelkoflash_gui_bench: figures of the wizard core, each against a baseline run in this process.
//
//   hand-over   1000 texts printed by a programmer library on a worker, handed to the main
//               thread one by one and written into the log, against the bare cross-thread
//               hand-off (mutex and condition variable, the worker waiting for each text)
//   rebuild     RefreshDeviceList with 16 lab cards and 4 simulated network devices reached by
//               direct connection (no discovery wait), against the CAN library's enumeration
//               alone
//
// usage: pelkoflash_gui_bench [repetitions]   (median of the repetitions, default 15)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvo32.h"
#include "pelko_lab/lab.h"
#include "pelkoflash_gui/linked_libraries.h"
#include "pelkoflash_gui/main_form.h"
#include "qz_device_sim/simulated_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using pelkoflash_gui::Button;
using pelkoflash_gui::Pointer;

// Count of texts per run on both sides of the hand-over figure: ChattyPelko prints this many per
// programming and BareHandOff passes this many, so their ratio compares the same number of
// hand-offs.
constexpr int kTexts = 1000;

// Takes the vector by value so sorting leaves the caller's samples alone; for an even count it
// picks the upper middle, e.g. 4 samples give the third smallest. It needs at least one value,
// which Measure supplies because main clamps repetitions to at least 1.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first untimed call keeps one-time costs out of the samples; each later call is timed on the
// steady clock and the median in seconds is returned, so one disturbed repetition does not move
// the figure.
double Measure(int repetitions, const std::function<void()>& run) {
    std::vector<double> seconds;
    run();  // warm-up
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        run();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return Median(seconds);
}

// A window that only counts.
class CountingView : public pelkoflash_gui::WizardView {
public:
    // Bumped on each AppendLogLine. Every other override does nothing except ReportError, so the
    // timed work is the wizard's own and not drawing.
    long lines = 0;
    void ShowPage(int) override {}
    void SetButtonEnabled(Button, bool) override {}
    void SetButtonVisible(Button, bool) override {}
    void SetDefaultButton(Button) override {}
    void FocusButton(Button) override {}
    void SetStatusText(const std::string&) override {}
    void ClearLog() override {}
    void AppendLogLine(const std::string&) override { ++lines; }
    void AppendToLastLogLine(const std::string&) override {}
    void ClearReadme() override {}
    void AppendReadmeLine(const std::string&) override {}
    void DeviceRowsReset() override {}
    void DeviceRowChanged(int) override {}
    void SetListRepaintSuspended(bool) override {}
    void SetListPointer(Pointer) override {}
    void HideListTooltip() override {}
    void SetListTooltip(const std::string&, bool) override {}
    void SetPointer(Pointer) override {}
    void PlayTone(int, int) override {}
    void ShowInformation(const std::string&) override {}
    // Printing to stderr keeps a failure during a run visible even though this view shows nothing.
    void ReportError(const std::string& text) override {
        std::fprintf(stderr, "error: %s\n", text.c_str());
    }
    void Repaint() override {}
    void ProcessPendingMessages() override {}
    void CloseWindow() override {}
};

// A pelko library whose programming prints kTexts lines.
class ChattyPelko : public pelkoflash_gui::PelkoLibrary {
public:
    // DoProgramPelko calls through this pointer, so registration has to come before programming.
    void register_printf_callback_pelko(pelkoflash_gui::PrintfCallback cb) override {
        callback_ = cb;
    }
    int GetEanPelko(const char*, int, std::uint32_t*, std::uint32_t*) override { return 0; }
    int matchIniPelko(const char*, std::uint32_t, std::uint32_t) override { return 0; }
    void SetFilenamePelko(const char*) override {}
    // Calls the registered callback kTexts times in a row on whichever thread runs it and reports
    // 0, so the whole figure is the cost of getting those texts into the log.
    int DoProgramPelko(const char*, int) override {
        for (int i = 0; i < kTexts; ++i)
            callback_("progress line\n");
        return 0;
    }
    int cleanup_and_reset_pelko(const char*, int) override { return 0; }

private:
    pelkoflash_gui::PrintfCallback callback_ = nullptr;
};

// Registers no callback and answers GetEan, matchIni and DoProgram with fixed non-zero codes, so
// this library adds none of the timed texts.
class NoVomb : public pelkoflash_gui::VombLibrary {
public:
    void register_printf_callback(pelkoflash_gui::PrintfCallback) override {}
    int GetEan(int, std::uint32_t*, std::uint32_t*, std::uint32_t*) override { return 1; }
    int matchIni(const char*, std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
    void SetFilename(const char*) override {}
    int DoProgram(int) override { return 1; }
    int cleanup_and_reset(int) override { return 0; }
};

// Reports zero channels and answers every channel call with -1, so the hand-over form has no CAN
// cards to list.
class NoCards : public pelkoflash_gui::CanLibrary {
public:
    int canInitializeLibrary() override { return 0; }
    int canUnloadLibrary() override { return 0; }
    // Success with a count of 0 means callers loop over no channels instead of meeting an error.
    int canGetNumberOfChannels(int* count) override {
        *count = 0;
        return 0;
    }
    int canGetChannelData(int, int, void*, std::size_t) override { return -1; }
    int canOpenChannel(int, int) override { return -1; }
    int wdFlashLeds(int, int, int) override { return -1; }
    int canClose(int) override { return -1; }
};

// The bare hand-off: a worker hands kTexts texts to this thread and waits for each.
void BareHandOff() {
    std::mutex mutex;
    std::condition_variable changed;
    // One-slot mailbox guarded by mutex: non-null means a text waits for this thread. The worker
    // sets it and this thread clears it.
    const std::string* pending = nullptr;
    bool done = false;
    long taken = 0;
    const std::string text = "progress line\n";
    // The worker publishes the text, wakes this thread, then blocks until the slot is empty again,
    // so only one text is ever in flight. That matches the wizard's worker, which also waits for
    // each text.
    std::thread worker([&] {
        for (int i = 0; i < kTexts; ++i) {
            std::unique_lock lock(mutex);
            pending = &text;
            changed.notify_all();
            // The predicate form copes with spurious wake-ups and with the slot having been
            // cleared before the wait begins.
            changed.wait(lock, [&] { return pending == nullptr; });
        }
        // done is set under the lock after the last text, so the main loop's predicate sees it;
        // the notify wakes that loop from its wait.
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!done) {
        // Waking on done as well lets the loop end once the worker has finished; after the last
        // text is taken the slot is empty and done is true.
        changed.wait(lock, [&] { return pending != nullptr || done; });
        if (pending != nullptr) {
            // The sizes are summed so the check below can prove every text arrived whole: 1000
            // texts of 14 characters must give 14000.
            taken += static_cast<long>(pending->size());
            pending = nullptr;
            changed.notify_all();
        }
    }
    // Releasing the lock first means the wait for the worker's exit holds no lock.
    lock.unlock();
    worker.join();
    // Every text was taken whole; anything else means the hand-off itself is broken.
    if (taken != static_cast<long>(kTexts) * static_cast<long>(text.size()))
        std::abort();
}

void HandOverBenchmark(int repetitions) {
    CountingView view;
    NoCards can;
    ChattyPelko pelko;
    NoVomb vomb;
    desktop_services::RecordingDesktopServices desktop;
    // A folder path that does not exist is passed as the services' folder.
    pelkoflash_gui::WizardServices services{&can, &pelko, &vomb, &desktop, "/nonexistent", {}, {}};
    pelkoflash_gui::TMainForm form(view, services);
    // Switched on once before timing, so every run writes the programmer's texts into the log.
    form.SetProgrammerLogging(true);

    const double bare = Measure(repetitions, BareHandOff);
    // Each run builds a fresh worker and registers it in the ProgramLog singleton only while
    // ProgramNonblocking runs. It is cleared again before the worker leaves scope, so the
    // singleton never keeps a pointer to a destroyed thread.
    const double wizard = Measure(repetitions, [&] {
        pelkoflash_gui::TPelkoThread worker(pelko, "zbusy", 0);
        pelkoflash_gui::ProgramLog::Instance().SetCurrentProgramThread(&worker);
        form.ProgramNonblocking(worker);
        pelkoflash_gui::ProgramLog::Instance().SetCurrentProgramThread(nullptr);
    });
    // A ratio above 1 means the wizard is slower than the bare hand-off. The per-text figure
    // divides the whole run, e.g. 5 ms over 1000 texts gives 5.0 us.
    std::printf(
        "hand-over of %d texts: bare %.3f ms, wizard %.3f ms, ratio %.2f (%.1f us per text)\n",
        kTexts, bare * 1e3, wizard * 1e3, wizard / bare, wizard * 1e6 / kTexts);
}

// Parent folders are created first; the temporary stream is flushed and closed at the end of the
// statement.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Works in a fresh temporary folder that is made the current directory; the previous directory is
// restored before the folder is removed.
void RebuildBenchmark(int repetitions) {
    const auto saved = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "wizard_bench_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the writable buffer and returns it.
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    std::filesystem::current_path(folder);

    // 16 cards, every driver, each listed in its family's folder with an index default version.
    pelko_lab::LabConfig config;
    const char* drivers[] = {"zbusy", "zbusyr", "zbusf", "zbusl"};
    // The mpelko and pcie files start from the same [default] header; the sarn file has its own.
    std::string mpelko = "[default]\nMajorVersion=2\nMinorVersion=0\nBuildNumber=1\n[index]\n";
    std::string pcie = mpelko;
    std::string sarn = "[default]\nMajorVersion=4\nMinorVersion=0\nBuildNumber=1\n[index]\n";
    std::string entries[3];
    // i % 4 picks the driver and i / 4 the card, e.g. i = 6 gives zbusf on card 1 with 1 channel
    // (6 % 2 = 0), EanLo 0x30007106.
    for (int i = 0; i < 16; ++i) {
        pelko_lab::DeviceConfig device;
        device.driver = drivers[i % 4];
        device.card = i / 4;
        device.ean_hi = 7;
        device.ean_lo = 0x30007100 + static_cast<std::uint32_t>(i);
        device.description = "Bench card " + std::to_string(i);
        device.card_type = 48;
        device.channels = 1 + static_cast<std::uint32_t>(i % 2);
        device.firmware = {1, 0, static_cast<std::uint32_t>(i)};
        config.devices.push_back(device);
        // zbusy and zbusyr share the mpelko file. Index lines and entry sections go into separate
        // strings so each file gets all its index lines before any entry section. For i = 6, pcie
        // gains "F6=E6" and entries[1] gains "[E6]" with the EanLo in decimal.
        std::string& index = device.driver == "zbusf"   ? pcie
                             : device.driver == "zbusl" ? sarn
                                                        : mpelko;
        std::string& more = entries[device.driver == "zbusf"   ? 1
                                    : device.driver == "zbusl" ? 2
                                                               : 0];
        index += "F" + std::to_string(i) + "=E" + std::to_string(i) + "\n";
        more += "[E" + std::to_string(i) + "]\nEanHi=7\nEanLo=" + std::to_string(device.ean_lo) +
                "\nFile=x.img\n";
    }
    // Each file is its header and index lines followed by that family's entry sections.
    WriteText(folder / "mpelko/pelkoflash.ini", mpelko + entries[0]);
    WriteText(folder / "pcie/pelkoflash.ini", pcie + entries[1]);
    WriteText(folder / "sarn/vombflash.ini", sarn + entries[2]);
    WriteText(folder / "qz_firm/qz_flash.ini",
              "[Index]\nF0=G\n[G]\nEanHi=0x73314\nEanLo=0x53000024\nFile=fw.bin\n");
    WriteText(folder / "qz_firm/fw.bin", "QZFW2.0.0\n");

    auto lab = std::make_unique<pelko_lab::Lab>((folder / "dev").string(), config,
                                                pelko_lab::Lab::Options{false});
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread of this process reads the environment yet
    ::setenv("PELKO_DEVICE_NAMESPACE", lab->namespace_dir().c_str(), 1);
    std::vector<std::unique_ptr<qz_device_sim::SimulatedDevice>> network;
    std::string addresses;
    for (int i = 0; i < 4; ++i) {
        qz_device_sim::DeviceConfig device;
        // Serial numbers run 1 to 4; payload recording is off so the simulators keep no copies of
        // traffic.
        device.serial_number = static_cast<std::uint64_t>(i) + 1;
        device.record_payloads = false;
        network.push_back(std::make_unique<qz_device_sim::SimulatedDevice>(device));
        network.back()->start();
        addresses += (i ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(network.back()->port());
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the simulators' threads never read the environment
    ::setenv("QZ_API_STATIC_DEVICES", addresses.c_str(), 1);

    {
        // This block scopes the form and the linked libraries, so they are destroyed before the
        // simulators stop and the environment is cleared.
        CountingView view;
        pelkoflash_gui::LinkedCanLibrary can;
        pelkoflash_gui::LinkedPelkoLibrary pelko;
        pelkoflash_gui::LinkedVombLibrary vomb;
        desktop_services::RecordingDesktopServices desktop;
        pelkoflash_gui::WizardServices services{
            &can, &pelko, &vomb, &desktop, library_loader::ExecutableFolder(), {}, {}};
        pelkoflash_gui::TMainForm form(view, services);
        // An untimed first refresh supplies the row count that is printed.
        form.RefreshDeviceList();
        const int rows = form.List().Count();

        // The baseline calls the linked CAN library's functions directly, unloading before
        // initializing so each sample pays a full initialization without the form.
        const double enumeration = Measure(repetitions, [] {
            canUnloadLibrary();
            canInitializeLibrary();
        });
        // The ratio shows how many CAN enumerations one rebuild costs, e.g. 12 ms against 3 ms
        // prints 4.0.
        const double rebuild = Measure(repetitions, [&] { form.RefreshDeviceList(); });
        std::printf(
            "rebuild with %d rows (16 lab cards, 4 network devices): %.2f ms; CAN enumeration "
            "alone %.2f ms; "
            "ratio %.1f\n",
            rows, rebuild * 1e3, enumeration * 1e3, rebuild / enumeration);
    }
    // Teardown runs in reverse: simulators stop and the lab goes before their environment
    // variables are removed. The old directory is restored before the temporary folder is deleted.
    for (auto& device : network)
        device->stop();
    lab.reset();
    ::unsetenv("QZ_API_STATIC_DEVICES");   // NOLINT(concurrency-mt-unsafe): every thread has ended
    ::unsetenv("PELKO_DEVICE_NAMESPACE");  // NOLINT(concurrency-mt-unsafe): as above
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument 15 repetitions are used; a non-numeric, zero or negative argument
    // becomes 1 through atoi and the clamp.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The hand-over runs first, before the rebuild benchmark sets any environment variables or
    // starts simulator threads.
    HandOverBenchmark(repetitions);
    RebuildBenchmark(repetitions);
    return 0;
}
