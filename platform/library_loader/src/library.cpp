/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner of one handle, which Close releases at most
 * once.
 */
#include "library_loader/library.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace library_loader {

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Library::~Library() {
    Close();
}

Library Library::Open(const std::filesystem::path& path, std::string* error, Unload unload) {
    // RTLD_NOW makes a missing symbol fail Open rather than a later call; RTLD_NODELETE keeps the
    // code mapped after dlclose.
    const int flags = RTLD_NOW | RTLD_LOCAL | (unload == Unload::KeepMapped ? RTLD_NODELETE : 0);
    void* handle = ::dlopen(path.c_str(), flags);
    // dlerror is read at once, before another loader call can replace its text; error is left
    // untouched on success.
    if (handle == nullptr && error != nullptr) {
        const char* text = ::dlerror();
        *error = text != nullptr ? text : "unknown loader error";
    }
    return Library(handle);
}

void* Library::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(handle_, name);
}

// Clearing handle_ makes later calls, including the destructor's, do nothing.
void Library::Close() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    // If the /proc/self/exe link cannot be read, the current working directory is returned
    // instead.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

}  // namespace library_loader
