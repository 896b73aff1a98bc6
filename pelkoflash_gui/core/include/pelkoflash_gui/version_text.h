#pragma once
// Firmware version texts compared by what they mean.
//
// A card reports its version as three decimal numbers. The version an image offers is read
// from the image header's version word, whose fields hold decimal digits one per hexadecimal
// nibble, and is written field by field in hexadecimal: the word of version 3.0.12 holds build
// 0x12 and reads "3.0.12". Both texts therefore spell the same decimal digits; a field that is
// not made of decimal digits (a nibble above 9) names no decimal version.

#include <string_view>

namespace pelkoflash_gui {

// The text shown for a firmware version that could not be read.
inline constexpr const char* kUnknownVersion = "unknown";

// True when both texts name the same version: the same number of fields, each pair equal as
// decimal numbers (leading zeros do not count) or, for fields that are not decimal, as texts
// ignoring case. An empty text, and "unknown", never name a version.
bool SameVersion(std::string_view current, std::string_view offered);

}  // namespace pelkoflash_gui
