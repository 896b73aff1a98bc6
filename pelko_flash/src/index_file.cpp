#include "index_file.h"

#include "ini_profile/profile.h"

namespace pelko_flash {
namespace {

using platform::ini_profile::Profile;

void fill_triple(ModuleState& state, const Profile& profile, const std::string& section) {
    if (state.check_major == 0)
        state.check_major = profile.get_uint(section, "MajorVersion", 0);
    if (state.check_minor == 0)
        state.check_minor = profile.get_uint(section, "MinorVersion", 0);
    if (state.check_build == 0)
        state.check_build = profile.get_uint(section, "BuildNumber", 0);
}

}  // namespace

std::optional<std::string> find_entry(ModuleState& state, const std::string& path,
                                      std::uint32_t ean_lo, std::uint32_t ean_hi) {
    return find_entry(state, Profile::load(path), ean_lo, ean_hi);
}

std::optional<std::string> find_entry(ModuleState& state, const Profile& profile,
                                      std::uint32_t ean_lo, std::uint32_t ean_hi) {
    fill_triple(state, profile, "default");
    for (int n = 0;; ++n) {
        std::string entry = profile.get_string("index", "F" + std::to_string(n));
        if (entry.empty())
            return std::nullopt;
        if (entry.size() > 299)
            entry.resize(299);
        std::string file = profile.get_string(entry, "File");
        if (file.size() > kMaxFileName)
            file.resize(kMaxFileName);
        state.index_entry_file = file;
        if (profile.get_uint(entry, "EanLo", 0) == ean_lo &&
            profile.get_uint(entry, "EanHi", 0) == ean_hi) {
            fill_triple(state, profile, entry);
            return file;
        }
    }
}

}  // namespace pelko_flash
