// Feeds arbitrary bytes to the image checks, and through a file to the image loader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image_file.h"

namespace {

void discard(const char*) {}

std::string scratch_file() {
  static const std::string path = "/tmp/pelko-image-fuzz-" + std::to_string(::getpid()) + ".img";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t expected = 0;
  const pelko_flash::ImageCheck check = pelko_flash::check_image(data, size, expected);

  std::FILE* file = std::fopen(scratch_file().c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  pelko_flash::ModuleState state;
  pelko_flash::MessageSink sink;
  sink.set(&discard);
  const bool loaded = pelko_flash::load_image(state, sink, scratch_file());
  if (loaded != (check == pelko_flash::ImageCheck::ok) || state.image_size != size) __builtin_trap();
  return 0;
}
