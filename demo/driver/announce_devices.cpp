// pelkoflash_demo_announce: announces every simulated network device of a configuration file
// (the "devices" with "name" and "port") by DNS-SD, together as the services of one host, until
// it is terminated. Prints "announced N" once they have passed probing.
//
//   pelkoflash_demo_announce network.json
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "mdns_announcer/announcer.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelkoflash_demo_announce NETWORK_JSON\n");
    return 2;
  }
  mdns_announcer::Announcement announcement;
  announcement.host_name = "pelkoflash-demo-devices";
  try {
    std::ifstream file(argv[1]);
    for (const auto& device : nlohmann::json::parse(file).at("devices"))
      announcement.services.push_back({device.at("name").get<std::string>(), device.at("port").get<std::uint16_t>()});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelkoflash_demo_announce: %s: %s\n", argv[1], error.what());
    return 2;
  }

  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  std::string error;
  auto announcer = mdns_announcer::Announcer::start(announcement, mdns_announcer::Publisher::EmbeddedEngine, error);
  if (!announcer) {
    std::fprintf(stderr, "pelkoflash_demo_announce: %s\n", error.c_str());
    return 1;
  }
  if (announcer->wait_announced(std::chrono::seconds(10)))
    std::printf("announced %zu\n", announcement.services.size());
  else
    std::printf("not announced\n");
  std::fflush(stdout);
  for (int i = 0; i < 36000 && stop_requested == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
