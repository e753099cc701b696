// Loading shared libraries (native mods and optional run-time libraries).
// Thread: any; one object is used by one thread at a time.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library; on failure returns false and error() says why.
    bool open(const std::filesystem::path& path);
    void close();
    bool is_open() const { return handle_ != nullptr; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    template <class T>
    T symbol_as(const char* name) const {
        return reinterpret_cast<T>(symbol(name));
    }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace platform
