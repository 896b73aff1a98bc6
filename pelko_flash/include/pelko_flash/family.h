#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko_flash {

// One kernel driver that a programmer family serves.
struct DriverRow {
    std::string name;                // e.g. "zbusy"
    int row = 0;                     // row of the channel table (0 or 1)
    std::string programming_suffix;  // device-file suffix of a programming open
    bool remote = false;             // devices reached through another device (EAN probe rules)
};

// What distinguishes one programmer family from another: its drivers and its index file name.
struct Family {
    std::vector<DriverRow> drivers;
    std::string index_file_name;

    const DriverRow* find(std::string_view driver) const;
};

// "zbusy" (row 0, "exclusive"), "zbusf" (row 0, "exclusive"), "zbusyr" (row 1, "prog", remote);
// index file "pelkoflash.ini".
Family pelko_family();

}  // namespace pelko_flash
