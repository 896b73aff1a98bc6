/*
 * Runs a scripted driver for tests: a umockdev testbed holds one pelko device per added node, and
 * each node's ioctls are answered by on_ioctl on a private GLib main-loop thread. on_ioctl copies
 * the request's argument buffer, ScriptedDriver::handle passes it to the current answer under a
 * mutex and records the call, and the buffer is written back only when the answer is zero. The
 * default answer imitates a card: it reports info and EAN fields and gathers the bytes of a TRP
 * download sequence into the card's flash. Interposed open, open64 and close let only one
 * descriptor at a time hold a programming node, across the whole process. A constructor starts the
 * program again under umockdev-wrapper, once, so the preload is in place before any node is
 * opened.
 */
#include "scripted_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "pelko_driver/driver_abi.h"
#include "pelko_driver/requests.h"

namespace pelko_driver_test {
namespace {

namespace rq = platform::pelko_driver::requests;

// A null LD_PRELOAD counts as not preloaded; otherwise the library name may appear anywhere in the
// list.
bool in_umockdev_preload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Runs on the testbed's loop thread for each ioctl on an attached node; the request table gives
// the buffer size for the code, and size 0 means the answer sees an empty vector.
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto* driver = static_cast<ScriptedDriver*>(user_data);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    const auto code = static_cast<std::uint32_t>(umockdev_ioctl_client_get_request(client));
    const std::size_t size = rq::buffer_size(code);
    if (size == 0) {
        std::vector<std::uint8_t> nothing;
        umockdev_ioctl_client_complete(client, -1, driver->handle(node, code, nothing));
        return TRUE;
    }
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    // An argument pointer that cannot be resolved for size bytes fails with EFAULT before handle,
    // so no call is recorded for it.
    if (data == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    // The answer works on a copy; only a zero answer is copied back into the caller's memory, and
    // a nonzero one returns -1 with that value as errno.
    std::vector<std::uint8_t> buffer(data->data, data->data + size);
    const int answer = driver->handle(node, code, buffer);
    if (answer == 0)
        std::memcpy(data->data, buffer.data(), size);
    umockdev_ioctl_client_complete(client, answer == 0 ? 0 : -1, answer);
    g_object_unref(data);
    return TRUE;
}

// Programming nodes held open, by file descriptor: the exclusive-open rule of the interface.
struct ExclusiveOpens {
    std::mutex mutex;
    // File descriptor to path; a path appears at most once, because open_node refuses a second
    // open of a held path.
    std::map<int, std::string> held;
};
// A function-local static is built on first use, so the table exists even when open() runs during
// other static initialisation.
ExclusiveOpens& exclusive_opens() {
    static ExclusiveOpens opens;
    return opens;
}

// For example "/dev/card0.prog" and "/dev/card0.exclusive" match, while "/dev/card0" and
// "/tmp/card0.prog" do not.
bool is_programming_node(std::string_view path) {
    auto ends_with = [&](std::string_view suffix) {
        return path.size() > suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    return path.substr(0, 5) == "/dev/" && (ends_with(".exclusive") || ends_with(".prog"));
}

// RTLD_NEXT finds the next definition of name after this object in search order, so the wrappers
// below reach the function they replace instead of themselves.
template <typename Function>
Function next_symbol(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The lock is held across the check and the real open, so two threads cannot both find a path
// free; a held path fails with EBUSY without calling the real open, and a failed open records
// nothing.
int open_node(const char* name, const char* path, int flags, mode_t mode) {
    using OpenFunction = int (*)(const char*, int, ...);
    static auto real_open = next_symbol<OpenFunction>("open");
    static auto real_open64 = next_symbol<OpenFunction>("open64");
    OpenFunction real = std::strcmp(name, "open") == 0 ? real_open : real_open64;
    if (path == nullptr || !is_programming_node(path))
        return real(path, flags, mode);
    ExclusiveOpens& opens = exclusive_opens();
    std::lock_guard lock(opens.mutex);
    for (const auto& [fd, held] : opens.held) {
        if (held == path) {
            errno = EBUSY;
            return -1;
        }
    }
    const int fd = real(path, flags, mode);
    if (fd >= 0)
        opens.held[fd] = path;
    return fd;
}

// The C library passes a third argument only for O_CREAT or O_TMPFILE, so the mode is read only
// then; it is read as int because variadic arguments are promoted.
mode_t mode_argument(int flags, va_list& arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// A test program started without the wrapper starts itself again under it, once: discovery and
// every case then see the scripted /dev.
__attribute__((constructor)) void run_under_umockdev() {
    // The flag stops a second start when the wrapper runs but its preload is missing, so a failed
    // start cannot repeat forever.
    if (in_umockdev_preload() || std::getenv("PELKO_UMOCKDEV_REEXEC") != nullptr)
        return;
    // The words are NUL-separated: "prog\0-v\0" gives "prog" and "-v", and the final NUL adds no
    // empty word because the loop ends when at reaches the size.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        words.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty())
        return;
    // readlink does not add a NUL, so the returned length is used; the resolved path lets the
    // wrapper start the same executable whatever the working directory or PATH.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    words[0].assign(self, static_cast<std::size_t>(length));
    std::vector<char*> argv;
    // execvp needs writable char pointers, so the name is a static array; execvp finds the wrapper
    // through PATH.
    static char wrapper[] = "umockdev-wrapper";
    argv.push_back(wrapper);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::setenv("PELKO_UMOCKDEV_REEXEC", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The wrapper's preload library comes before the sanitizer's runtime; the runtime is told to
    // accept that (its checks of this program's code stay as they are).
    const char* options = std::getenv("ASAN_OPTIONS");
    // Appending after ':' keeps any options the user already set.
    std::string asan_options = options != nullptr && options[0] != '\0'
                                   ? std::string(options) + ":verify_asan_link_order=0"
                                   : "verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
#endif
    ::execvp(wrapper, argv.data());  // returns only on failure; the cases then report it
}

}  // namespace

// Reports the preload itself, not the flag, so a start that failed under the wrapper reads as
// false.
bool in_umockdev() {
    return in_umockdev_preload();
}

// Members are built in declaration order, so the context exists before the loop that uses it. The
// destructor quits and joins the thread before releasing the handlers, so no ioctl callback can
// run on a released handler.
struct ScriptedDriver::Testbed {
    UMockdevTestbed* bed = umockdev_testbed_new();
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    std::map<std::string, std::string> devices;  // node name -> sysfs path
    std::vector<UMockdevIoctlBase*> handlers;
    int next_minor = 0;

    Testbed() {
        thread = std::thread([this] {
            // Making the context the thread default is what lets the ioctl handlers attached in
            // add_node run on this loop.
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }
    ~Testbed() {
        g_main_loop_quit(loop);
        thread.join();
        for (UMockdevIoctlBase* handler : handlers)
            g_object_unref(handler);
        g_object_unref(bed);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

// The default answer imitates a card until set_answer replaces it.
ScriptedDriver::ScriptedDriver() : testbed_(std::make_unique<Testbed>()) {
    answer_ = [this](const std::string& node, std::uint32_t code, std::vector<std::uint8_t>& b) {
        return answer_as_card(node, code, b);
    };
}

ScriptedDriver::~ScriptedDriver() = default;

void ScriptedDriver::add_node(const std::string& name) {
    const std::string node = "/dev/" + name;
    // Major 240 with a rising minor: the first node gets "240:0" and the second "240:1"; minors
    // are not reused after remove_node.
    const std::string dev = "240:" + std::to_string(testbed_->next_minor++);
    gchar* syspath =
        umockdev_testbed_add_device(testbed_->bed, "pelko", name.c_str(), nullptr, "dev",
                                    dev.c_str(), nullptr, "DEVNAME", node.c_str(), nullptr);
    if (syspath == nullptr)
        throw std::runtime_error("umockdev refused device " + name);
    testbed_->devices[name] = syspath;
    g_free(syspath);
    // The node itself: umockdev's preload makes it look like a character device.
    gchar* root = umockdev_testbed_get_root_dir(testbed_->bed);
    // Writes an empty file under the testbed root.
    std::ofstream(std::string(root) + node).close();
    g_free(root);

    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // The driver is the user data, and Testbed keeps the handler until it is destroyed.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    testbed_->handlers.push_back(handler);
    // The handler answers on the driver's thread: attach it there, where the driver's context is
    // the thread's default.
    struct Attach {
        UMockdevTestbed* bed;
        std::string node;
        UMockdevIoctlBase* handler;
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        std::string error;
    } attach{testbed_->bed, node, handler, {}, {}, false, {}};
    // Queues the job on the driver's context, and the caller then blocks for up to ten seconds
    // until done is set; the GError is cleared on the loop thread, so only its message comes back.
    g_main_context_invoke(
        testbed_->context,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Attach*>(data);
            GError* error = nullptr;
            std::string failure;
            if (!umockdev_testbed_attach_ioctl(job->bed, job->node.c_str(), job->handler, &error))
                failure = error ? error->message : "unknown error";
            g_clear_error(&error);
            std::lock_guard lock(job->mutex);
            job->error = failure;
            job->done = true;
            job->done_signal.notify_all();
            return G_SOURCE_REMOVE;
        },
        &attach);
    std::unique_lock lock(attach.mutex);
    // The predicate keeps a spurious wakeup from being taken as completion.
    if (!attach.done_signal.wait_for(lock, std::chrono::seconds(10), [&] { return attach.done; }))
        throw std::runtime_error("the driver's thread did not attach " + node);
    if (!attach.error.empty())
        throw std::runtime_error("cannot attach the driver to " + node + ": " + attach.error);
}

// Unknown names are ignored; the node's ioctl handler stays in handlers until the driver is
// destroyed.
void ScriptedDriver::remove_node(const std::string& name) {
    auto it = testbed_->devices.find(name);
    if (it == testbed_->devices.end())
        return;
    umockdev_testbed_remove_device(testbed_->bed, it->second.c_str());
    testbed_->devices.erase(it);
}

// mutex_ is the one handle holds, so a new answer never takes effect in the middle of an ioctl.
void ScriptedDriver::set_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

// Returns a copy, so callers can read it while ioctls keep arriving.
std::vector<Call> ScriptedDriver::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// A negative trp_command selects by code only; otherwise the word at offset 4 of the input must
// match, and get_u32 returns 0 for inputs shorter than 8 bytes.
std::vector<Call> ScriptedDriver::calls_with(std::uint32_t code, int trp_command) const {
    std::vector<Call> selected;
    for (Call& call : calls()) {
        if (call.code == code &&
            (trp_command < 0 || get_u32(call.in, 4) == static_cast<std::uint32_t>(trp_command)))
            selected.push_back(std::move(call));
    }
    return selected;
}

// Calls are recorded in arrival order. out is the answered buffer on success and the untouched
// input otherwise, which is what on_ioctl leaves in the caller's memory; the error is read back
// from calls_ because call has been moved.
int ScriptedDriver::handle(const std::string& node, std::uint32_t code,
                           std::vector<std::uint8_t>& buffer) {
    std::lock_guard lock(mutex_);
    Call call{node, code, buffer, {}, 0};
    call.error = answer_(node, code, buffer);
    call.out = call.error == 0 ? buffer : call.in;
    calls_.push_back(std::move(call));
    return calls_.back().error;
}

// Fields sit at fixed byte offsets, little-endian. For TRPDATA the status at offset 0 is set to OK
// before the command at offset 4 is checked, even when the command is then refused.
int ScriptedDriver::answer_as_card(const std::string&, std::uint32_t code,
                                   std::vector<std::uint8_t>& b) {
    Card& card = card_;
    switch (code) {
        case PELKO_IOCTL_GET_CARD_INFO:
            put_u32(b, 84, card.firmware_major);
            put_u32(b, 88, card.firmware_minor);
            put_u32(b, 92, card.firmware_build);
            put_u32(b, 116, card.serial);
            return 0;
        case PELKO_IOCTL_GET_CARD_INFO2:
            put_u32(b, 0, card.ean_lo);
            put_u32(b, 4, card.ean_hi);
            return 0;
        case PELKO_IOCTL_GET_DEVICE_EAN:
            put_u32(b, 8, card.device_ean_answers ? 0 : 1);
            if (card.device_ean_answers) {
                put_u32(b, 16, card.device_ean_lo);
                put_u32(b, 20, card.device_ean_hi);
            }
            return 0;
        case PELKO_IOCTL_PROBE_REMOTE:
            return 0;
        case PELKO_IOCTL_TRPDATA:
            break;
        default:
            return ENOTTY;
    }
    put_u32(b, 0, PELKO_TRP_STATUS_OK);
    switch (get_u32(b, 4)) {
        case PELKO_TRP_START:
            // Block size goes in bytes 22 and 23, low byte first: 0x0200 gives b[22]=0x00 and
            // b[23]=0x02; flash is cleared so each start begins a new image.
            b[21] = card.flash_procedure;
            b[22] = static_cast<std::uint8_t>(card.block_size);
            b[23] = static_cast<std::uint8_t>(card.block_size >> 8);
            card.flash.clear();
            return 0;
        case PELKO_TRP_DOWNLOAD_ADDRESSED: {
            const std::uint32_t address = get_u32(b, 8), length = get_u32(b, 12);
            // Addresses must continue exactly where flash ends: after a first 16-byte block the
            // next address must be 16, and any gap or repeat returns EINVAL.
            if (length < 1 || length > PELKO_TRPDATA_PAYLOAD || address != card.flash.size())
                return EINVAL;
            card.flash.insert(card.flash.end(), &b[16], &b[16] + length);
            return 0;
        }
        case PELKO_TRP_DOWNLOAD_CHUNK: {
            // The chunk length is the single byte at offset 8, the data starts at 12, and no
            // address is checked.
            const std::uint32_t length = b[8];
            if (length < 1 || length > PELKO_TRPDATA_PAYLOAD)
                return EINVAL;
            card.flash.insert(card.flash.end(), &b[12], &b[12] + length);
            return 0;
        }
        case PELKO_TRP_COMMIT:
            // Counted so that tests can compare commits and finishes with the calls they expected.
            ++card.commits;
            return 0;
        case PELKO_TRP_FINISH:
            ++card.finishes;
            return 0;
        default:
            return EINVAL;
    }
}

// A read past the end gives 0 instead of failing, for example offset 4 in a 6-byte buffer.
std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    if (offset + 4 > bytes.size())
        return 0;
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace pelko_driver_test

// The exclusive-open rule, over the C library's open() (see scripted_driver.h); parameters named
// as the C library declares them.
extern "C" int open(const char* file, int oflag, ...) {
    va_list arguments;
    va_start(arguments, oflag);
    const mode_t mode = pelko_driver_test::mode_argument(oflag, arguments);
    va_end(arguments);
    // The name tells open_node to forward to the same real function the caller asked for.
    return pelko_driver_test::open_node("open", file, oflag, mode);
}

extern "C" int open64(const char* file, int oflag, ...) {
    va_list arguments;
    va_start(arguments, oflag);
    const mode_t mode = pelko_driver_test::mode_argument(oflag, arguments);
    va_end(arguments);
    return pelko_driver_test::open_node("open64", file, oflag, mode);
}

extern "C" int close(int fd) {
    using CloseFunction = int (*)(int);
    static auto real_close = pelko_driver_test::next_symbol<CloseFunction>("close");
    {
        auto& opens = pelko_driver_test::exclusive_opens();
        std::lock_guard lock(opens.mutex);
        // The entry is dropped before the real close, whether or not that close succeeds, so the
        // path can be opened again; descriptors not in the table pass through unchanged.
        opens.held.erase(fd);
    }
    return real_close(fd);
}
