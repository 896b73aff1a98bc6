#pragma once
// A shared library loaded at run time, and the lookup of its exports by name.

#include <filesystem>
#include <string>

namespace library_loader {

class Library {
public:
    Library() = default;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    enum class Unload {
        Unmap,       // closing unmaps the library once nothing else uses it
        KeepMapped,  // closing releases the handle but leaves code and data in place: for libraries
                     // whose own threads or saved callbacks may outlive the handle
    };

    // Loads the library file at `path` (all its symbols bound at once, kept private to it).
    // On failure the result is not loaded and `error`, when given, receives the loader's text.
    static Library Open(const std::filesystem::path& path, std::string* error = nullptr,
                        Unload unload = Unload::Unmap);

    bool IsLoaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return IsLoaded(); }

    // The address of the export `name`, or nullptr when the library has none of that name.
    void* Symbol(const char* name) const;

    // Typed form of Symbol for function exports.
    template <typename Function>
    Function Resolve(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }

    // Unloads the library; every address obtained from it is invalid afterwards.
    void Close();

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The folder that holds the running program's executable file.
std::filesystem::path ExecutableFolder();

}  // namespace library_loader
