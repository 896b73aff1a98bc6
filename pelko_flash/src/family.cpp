/*
 * Lists the driver rows of the pelko family and looks one up by exact name; find returns the first
 * match, or null when there is none.
 */
#include "pelko_flash/family.h"

namespace pelko_flash {

const DriverRow* Family::find(std::string_view driver) const {
    for (const DriverRow& row : drivers) {
        if (row.name == driver)
            return &row;
    }
    return nullptr;
}

Family pelko_family() {
    return Family{{{"zbusy", 0, "exclusive", false},
                   {"zbusf", 0, "exclusive", false},
                   {"zbusyr", 1, "prog", true}},
                  "pelkoflash.ini"};
}

}  // namespace pelko_flash
