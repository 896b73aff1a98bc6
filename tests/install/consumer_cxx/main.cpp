// An application of the installed SDK: renames the first network device a scan finds and reads
// the name back, then reads the EAN of a pelko card through the flash programmer.
//
//   sdk_consumer NEW_NICKNAME DRIVER CARD
//
// Prints "nickname <text>" and "card <ean, 16 hex digits>"; exits 0 only when both worked.
#include <pelko_flash.h>
#include <qz_api.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

namespace {

std::string g_messages;

void collect(const char* text) {
    g_messages += text;
}

bool rename_first_device(const char* nickname) {
    std::unique_ptr<std::remove_pointer_t<qz_client_t>, decltype(&qz_client_destroy)> client(
        qz_client_create(), &qz_client_destroy);
    qz_device_list_t list = nullptr;
    if (!client || qz_client_scan_for_devices_with_timeout(client.get(), &list, 1000) != 0)
        return false;
    std::unique_ptr<std::remove_pointer_t<qz_device_list_t>, decltype(&qz_device_list_destroy)>
        owned(list, &qz_device_list_destroy);
    qz_device_t device = qz_device_list_find_by_index(0, list);
    char read_back[256] = "";
    if (device == nullptr || qz_device_set_nickname(device, nickname) != 0 ||
        qz_device_get_nickname(device, read_back, sizeof read_back) != 0)
        return false;
    std::printf("nickname %s\n", read_back);
    return std::string(read_back) == nickname;
}

bool read_card_ean(const char* driver, int card) {
    register_printf_callback_pelko(&collect);
    std::uint32_t lo = 0, hi = 0;
    if (GetEanPelko(driver, card, &lo, &hi) != 0) {
        std::fprintf(stderr, "%s", g_messages.c_str());
        return false;
    }
    std::printf("card %08" PRIx32 "%08" PRIx32 "\n", hi, lo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sdk_consumer NEW_NICKNAME DRIVER CARD\n");
        return 2;
    }
    const bool renamed = rename_first_device(argv[1]);
    const bool read = read_card_ean(argv[2], std::atoi(argv[3]));
    return renamed && read ? 0 : 1;
}
