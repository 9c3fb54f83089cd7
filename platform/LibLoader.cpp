/*
 * Wraps dlopen and dlsym so that a run of Open and Bind calls can go unchecked and be judged once
 * through ok(): a failed call yields null, and the first reason is kept.
 */
#include "LibLoader.h"

#include <dlfcn.h>

namespace plat {

void LibLoader::Note(std::string what) {
    if (error_.empty()) error_ = std::move(what);
}

void* LibLoader::Open(const char* soname) {
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        Note(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
    }
    return lib;
}

void* LibLoader::Find(void* lib, const char* name) {
    if (!lib) {   // its Open already noted why
        Note(std::string("no library for ") + name);
        return nullptr;
    }
    dlerror();   // clear a stale message
    void* fn = dlsym(lib, name);
    if (!fn) {
        const char* why = dlerror();
        Note(std::string("function ") + name + " not found: " + (why ? why : "null"));
    }
    return fn;
}

}  // namespace plat
