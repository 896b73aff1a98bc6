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

constexpr std::size_t kMaxEntryName = 299;

// An EAN half of an entry: 0 when the key is missing or empty, nothing when its digits do not
// fit 32 bits.
std::optional<std::uint32_t> ean_half(const Profile& profile, const std::string& entry,
                                      const char* key) {
    const std::string text = profile.get_string(entry, key);
    if (text.empty())
        return 0;
    return platform::ini_profile::parse_uint_in_range(text);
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
        const std::string entry = profile.get_string("index", "F" + std::to_string(n));
        if (entry.empty())
            return std::nullopt;
        // Names and numbers are used whole or not at all: a section name cut to its 299
        // characters, or an EAN cut to 32 bits, could name another entry or another device.
        if (entry.size() > kMaxEntryName)
            continue;
        std::string file = profile.get_string(entry, "File");
        state.index_entry_file = file;
        const std::optional<std::uint32_t> lo = ean_half(profile, entry, "EanLo");
        const std::optional<std::uint32_t> hi = ean_half(profile, entry, "EanHi");
        if (lo == ean_lo && hi == ean_hi) {
            fill_triple(state, profile, entry);
            return file;
        }
    }
}

}  // namespace pelko_flash
