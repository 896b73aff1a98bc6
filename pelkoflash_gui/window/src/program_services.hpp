#pragma once

#include <filesystem>
#include <memory>

#include "pelkoflash_gui/main_form.h"

namespace pelkoflash_gui::window {

// The libraries the program is linked with (the CAN library and the two flash programmers) and
// the desktop, as the wizard core sees them. Lives as long as the window that uses them.
class ProgramServices {
public:
    ProgramServices();
    ~ProgramServices();
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    WizardServices wizard_services();

private:
    struct Libraries;
    std::unique_ptr<Libraries> libraries_;
};

// The folder of the device files: PELKO_DEVICE_NAMESPACE when set, /dev otherwise.
std::filesystem::path device_namespace();

}  // namespace pelkoflash_gui::window
