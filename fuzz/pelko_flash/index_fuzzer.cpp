// Feeds arbitrary text to the profile reader and the index lookup.
#include <cstdint>
#include <string>
#include <string_view>

#include "index_file.h"
#include "ini_profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto profile = platform::ini_profile::Profile::parse(text);
    for (const std::string& section : profile.sections()) {
        for (const std::string& key : profile.keys(section)) {
            if (!profile.get(section, key))
                __builtin_trap();  // every listed key reads back
            (void)profile.get_uint(section, key);
        }
    }
    pelko_flash::ModuleState state;
    const std::uint32_t lo = size > 0 ? data[0] : 0;
    (void)pelko_flash::find_entry(state, profile, lo, 0);
    return 0;
}
