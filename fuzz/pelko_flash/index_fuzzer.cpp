// Feeds arbitrary text to the profile reader and, through a file, to the index lookup.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "index_file.h"
#include "ini_profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto profile = platform::ini_profile::Profile::parse(text);
  for (const std::string& section : profile.sections()) {
    for (const std::string& key : profile.keys(section)) {
      if (!profile.get(section, key)) __builtin_trap();  // every listed key reads back
      (void)profile.get_uint(section, key);
    }
  }

  static const std::string path = "/tmp/pelko-index-fuzz-" + std::to_string(::getpid()) + ".ini";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  pelko_flash::ModuleState state;
  std::uint32_t lo = size > 0 ? data[0] : 0;
  (void)pelko_flash::find_entry(state, path, lo, 0);
  return 0;
}
