/*
 * Builds the wizard core's collaborators. One Libraries block, created with the object and kept
 * behind a pointer, holds the linked library objects and the desktop services. wizard_services
 * hands out pointers into that block, so those pointers stay valid only while this ProgramServices
 * lives. device_namespace reads the device folder from the environment.
 */
#include "program_services.hpp"

#include <cstdlib>

#include "library_loader/library.h"
#include "pelkoflash_gui/linked_libraries.h"

namespace pelkoflash_gui::window {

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

// An unset PELKO_DEVICE_NAMESPACE and an empty one both give "/dev".
std::filesystem::path device_namespace() {
    const char* configured = std::getenv("PELKO_DEVICE_NAMESPACE");
    return configured != nullptr && *configured != '\0' ? std::filesystem::path(configured)
                                                        : "/dev";
}

}  // namespace pelkoflash_gui::window
