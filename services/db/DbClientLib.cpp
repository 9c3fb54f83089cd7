#include "DbClientLib.h"

#include "ProgramLog.h"

#include <dlfcn.h>

#include <string>

DbClientLib::~DbClientLib() {
    // The library stays mapped until the process ends: connections closed at exit still call it.
}

bool DbClientLib::Open() {
    handle_ = dlopen(soName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        RawLog(("LoadLibrary('" + soName_ + "') : -1.").c_str());
        return false;
    }
    RawLog(("LoadLibrary('" + soName_ + "') : 0, OK.").c_str());
    return true;
}

void* DbClientLib::Sym(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
