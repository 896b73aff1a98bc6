#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "clock/clock.h"
#include "pelko_flash/family.h"
#include "pelko_flash/message_sink.h"
#include "pelko_flash/module_state.h"
#include "service_manager/service_manager.h"

namespace pelko_flash {

// The platform services the programmer uses; tests replace them.
struct Platform {
    platform::clock::Clock* clock = &platform::clock::process_clock();
    std::function<std::unique_ptr<platform::service_manager::Manager>(std::uint32_t& error)>
        connect_service_manager =
            [](std::uint32_t& error) { return platform::service_manager::connect(error); };
};

// One flash programmer: the module state of a loaded library and its operations. A library
// exports these for its family; the pelko library's exports are a thin layer over one instance.
// Callers serialize all calls.
//
// A library for another family reuses this class with its own Family (driver names, index file
// name) and exports; see pelko_flash/src/exports.cpp for the pattern.
class Programmer {
public:
    explicit Programmer(Family family, Platform platform = {});
    ~Programmer();
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    void apply_load_defaults() { state_.apply_load_defaults(); }
    void register_sink(SinkCallback callback) { sink_.set(callback); }
    void set_filename(const char* name);

    // 0 or 1; the outputs are written only when the card information could be read.
    int get_ean(const char* driver, int card, std::uint32_t* ean_lo, std::uint32_t* ean_hi);
    // 0 when the index file lists the EAN, -1 otherwise; clears the version-check triple first.
    int match_ini(const char* index_file, std::uint32_t ean_lo, std::uint32_t ean_hi);
    // 0 on success, 1 on failure; leaves the programming channel open.
    int do_program(const char* driver, int card);
    // Non-zero when a programming channel was ended, 0 when none was open.
    int cleanup_and_reset(const char* driver, int card);
    // The console front end; returns 0 or throws ExitRequest (pelko_flash.h).
    int console_main(int argc, char** argv);

    ModuleState& state() { return state_; }
    MessageSink& sink() { return sink_; }
    const Family& family() const { return family_; }
    Platform& platform() { return platform_; }

private:
    std::unique_ptr<platform::pelko_driver::Device>* slot(const DriverRow& driver, int card);
    // False, with the error reported, when named_file is longer than the programmer reads: a cut
    // name would name another file.
    bool named_file_fits();
    void report_open_failure(const char* format_head, const char* driver, int error);

    Family family_;
    Platform platform_;
    ModuleState state_;
    MessageSink sink_;
};

}  // namespace pelko_flash
