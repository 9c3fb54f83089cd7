// Functions of a shared library that is loaded when first needed instead of linked, so a process
// maps a large library and everything it depends on only once something uses it. A library
// stays loaded for the life of the process once opened.
#pragma once
#include <string>

namespace plat {

class LibLoader {
public:
    // Loads a library by its soname, resolving all its symbols now; nullptr when it cannot be
    // loaded (the reason noted).
    void* Open(const char* soname);

    // Points fn at the function `name` of lib; nullptr (the reason noted) when lib is null or
    // lacks it.
    template <class F>
    void Bind(void* lib, const char* name, F& fn) {
        fn = reinterpret_cast<F>(Find(lib, name));
    }

    // True while every library opened and every function bound so far was found.
    bool ok() const { return error_.empty(); }
    // The first failure, naming the library or the function (empty while ok()).
    const std::string& error() const { return error_; }

private:
    void* Find(void* lib, const char* name);
    void Note(std::string what);

    std::string error_;
};

}  // namespace plat
