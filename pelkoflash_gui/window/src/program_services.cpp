#include "program_services.hpp"

#include <halvo32.h>
#include <pelko_flash.h>
#include <vomb_flash.h>

#include <cstdlib>

#include "library_loader/library.h"

namespace pelkoflash_gui::window {

namespace {

// The CAN library the program is linked with.
class LinkedCanLibrary final : public CanLibrary {
 public:
  int canInitializeLibrary() override { return ::canInitializeLibrary(); }
  int canUnloadLibrary() override { return ::canUnloadLibrary(); }
  int canGetNumberOfChannels(int* count) override { return ::canGetNumberOfChannels(count); }
  int canGetChannelData(int channel, int item, void* buffer, std::size_t size) override {
    return ::canGetChannelData(channel, item, buffer, size);
  }
  int canOpenChannel(int channel, int flags) override { return ::canOpenChannel(channel, flags); }
  int wdFlashLeds(int handle, int action, int timeout_ms) override { return ::wdFlashLeds(handle, action, timeout_ms); }
  int canClose(int handle) override { return ::canClose(handle); }
};

// The pelko family's flash programmer the program is linked with.
class LinkedPelkoLibrary final : public PelkoLibrary {
 public:
  void register_printf_callback_pelko(PrintfCallback callback) override { ::register_printf_callback_pelko(callback); }
  int GetEanPelko(const char* driver, int card, std::uint32_t* lo, std::uint32_t* hi) override {
    return ::GetEanPelko(driver, card, lo, hi);
  }
  int matchIniPelko(const char* index_file, std::uint32_t lo, std::uint32_t hi) override {
    return ::matchIniPelko(index_file, lo, hi);
  }
  void SetFilenamePelko(const char* name) override { ::SetFilenamePelko(name); }
  int DoProgramPelko(const char* driver, int card) override { return ::DoProgramPelko(driver, card); }
  int cleanup_and_reset_pelko(const char* driver, int card) override { return ::cleanup_and_reset_pelko(driver, card); }
};

// The vomb family's flash programmer the program is linked with.
class LinkedVombLibrary final : public VombLibrary {
 public:
  void register_printf_callback(PrintfCallback callback) override { ::register_printf_callback(callback); }
  int GetEan(int card, std::uint32_t* first, std::uint32_t* second, std::uint32_t* third) override {
    return ::GetEan(card, first, second, third);
  }
  int matchIni(const char* index_file, std::uint32_t first, std::uint32_t second, std::uint32_t third) override {
    return ::matchIni(index_file, first, second, third);
  }
  void SetFilename(const char* name) override { ::SetFilename(name); }
  int DoProgram(int card) override { return ::DoProgram(card); }
  int cleanup_and_reset(int card) override { return ::cleanup_and_reset(card); }
};

}  // namespace

struct ProgramServices::Libraries {
  LinkedCanLibrary can;
  LinkedPelkoLibrary pelko;
  LinkedVombLibrary vomb;
  desktop_services::XdgDesktopServices desktop;
};

ProgramServices::ProgramServices() : libraries_(std::make_unique<Libraries>()) {}

ProgramServices::~ProgramServices() = default;

WizardServices ProgramServices::wizard_services() {
  WizardServices services;
  services.can = &libraries_->can;
  services.pelko = &libraries_->pelko;
  services.vomb = &libraries_->vomb;
  services.desktop = &libraries_->desktop;
  services.program_folder = library_loader::ExecutableFolder();
  return services;
}

std::filesystem::path device_namespace() {
  const char* configured = std::getenv("PELKO_DEVICE_NAMESPACE");
  return configured != nullptr && *configured != '\0' ? std::filesystem::path(configured) : "/dev";
}

}  // namespace pelkoflash_gui::window
