// Stands in for loading a Windows library by name and looking up its
// exports: dlopen/dlsym, with "X.dll" mapped to "X.so" and a bare name
// looked for first in the running program's own folder.
#pragma once

#include <string>
#include <string_view>

namespace kiso::dynlib {

enum class Result {
    Ok,
    NotFound,       // no such file where it was looked for
    LoadFailed,     // the file exists but could not be loaded
    SymbolMissing,  // loaded, but the export is not there
    NotLoaded,      // the library object holds nothing
};

// "X.dll" (any case) becomes "X.so"; other names are returned unchanged.
std::string MapName(std::string_view name);

// Folder of the running program (no trailing "/"), empty when unknown.
std::string ProgramDir();

// Folder of the module that contains the given address (a function or
// object of that module), empty when unknown.
std::string ModuleDir(const void* address_in_module);

class Library {
public:
    Library() = default;
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads by name. A name with "/" is a path and is loaded as is; a bare
    // name is looked for beside the running program, then through the
    // system's search. Replaces what this object held.
    Result Open(std::string_view name);
    // Loads the named file from the given folder only.
    Result OpenIn(std::string_view folder, std::string_view name);

    // Looks up an export; nullptr and SymbolMissing when it is not there.
    Result Symbol(const char* name, void** out) const;
    template <typename Fn>
    Result Function(const char* name, Fn*& out) const {
        void* p = nullptr;
        Result r = Symbol(name, &p);
        out = reinterpret_cast<Fn*>(p);
        return r;
    }

    void Close();
    bool loaded() const { return handle_ != nullptr; }
    // The loader's own words for the last failure.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    Result Load(const std::string& path);

    void* handle_ = nullptr;
    std::string path_;
    mutable std::string error_;
};

}  // namespace kiso::dynlib
