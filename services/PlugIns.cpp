/*
 * Loads shared objects once per process and finds their functions for the plug-in commands. A
 * line's PlugInTable holds slots, each slot holds a module got from the registry, and destroying
 * the slot releases it again. The registry's lock guards its map and the user counts, while each
 * module's own lock guards its bound functions, which the lines sharing it have in common.
 * Declarations are kept apart from slots, so a name stays declared after its module is freed.
 */
#include "PlugIns.h"

#include "FileName.h"
#include "FileSearch.h"
#include "ProgramLog.h"

#include <cstddef>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

// Plug-ins are built separately and read the record by offset, so a changed layout must stop the
// build instead of garbling arguments.
static_assert(sizeof(TagDllArg) == 32, "the plug-in argument record is 32 bytes");
static_assert(offsetof(TagDllArg, str) == 8 && offsetof(TagDllArg, intVal) == 16 &&
                  offsetof(TagDllArg, dblVal) == 24,
              "the plug-in argument record's layout is published");

PlugInModule::~PlugInModule() {
    if (handle_) ::dlclose(handle_);
}

TagDllFunc PlugInModule::Find(const std::string& name, int& count) {
    std::lock_guard<std::mutex> g(lock_);
    for (const Bound& b : funcs_) {
        if (b.name == name) {
            count = b.count;
            return b.entry;
        }
    }
    return nullptr;
}

int PlugInModule::Bind(const std::string& name, int count) {
    std::lock_guard<std::mutex> g(lock_);
    // A name bound before keeps its first entry and count, whichever line bound it.
    for (const Bound& b : funcs_)
        if (b.name == name) return (int)funcs_.size();
    void* entry = handle_ ? ::dlsym(handle_, name.c_str()) : nullptr;
    // The fallback of the 32-bit DLL exports, "_%s@8", in the shared-object form: ELF symbol
    // names carry no "@8" (the linker reads it as a symbol version), only the underscore.
    if (!entry && handle_) entry = ::dlsym(handle_, ("_" + name).c_str());
    if (!entry) {
        LogMsgAlwaysF("'%s' Not found for DLL.", name.c_str());
        return (int)funcs_.size();
    }
    funcs_.push_back({name, reinterpret_cast<TagDllFunc>(entry), count});
    return (int)funcs_.size();
}

PlugInRegistry& PlugIns() {
    static PlugInRegistry registry;
    return registry;
}

std::vector<std::string> PlugInCandidates(const std::string& gbkName) {
    std::vector<std::string> names{plat::ResolvePath(gbkName)};
    const size_t n = gbkName.size();
    // For "plug/my.dll" the names tried are "plug/my.dll", "plug/my.so" and "plug/libmy.so", in
    // that order, each through ResolvePath. A bare ".dll" is too short and gets no variants.
    if (n > 4 && ::strcasecmp(gbkName.c_str() + n - 4, ".dll") == 0) {
        std::string stem = gbkName.substr(0, n - 4);
        size_t sep = LastSeparatorGbk(stem);
        std::string dir = sep == std::string::npos ? "" : stem.substr(0, sep + 1);
        std::string base = sep == std::string::npos ? stem : stem.substr(sep + 1);
        names.push_back(plat::ResolvePath(stem + ".so"));
        names.push_back(plat::ResolvePath(dir + "lib" + base + ".so"));
    }
    // The loader searches only the library path for a name without a folder; the program's
    // folder (the current one) comes first, as it did for DLLs.
    std::vector<std::string> out;
    for (const std::string& name : names) {
        struct stat st;
        if (name.find('/') == std::string::npos && ::stat(name.c_str(), &st) == 0) out.push_back("./" + name);
        else out.push_back(name);
    }
    return out;
}

std::shared_ptr<PlugInModule> PlugInRegistry::Acquire(const std::string& name) {
    // Held across dlopen, so that two lines asking for the same name at once cannot both load it.
    // The key is the name as given, not the resolved path.
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(name);
    if (it != modules_.end()) {
        ++it->second->users_;
        return it->second;
    }
    void* handle = nullptr;
    for (const std::string& file : PlugInCandidates(name)) {
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a call.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
    }
    if (!handle) {
        const char* err = ::dlerror();
        LogMsgF("DllLoad '%s': %s", name.c_str(), err ? err : "not found");
        return nullptr;
    }
    auto module = std::make_shared<PlugInModule>(name, handle);
    modules_.emplace(name, module);
    return module;
}

void PlugInRegistry::Release(const std::shared_ptr<PlugInModule>& module) {
    if (!module) return;
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(module->name_);
    // The map may hold a newer module under the same name; its users must not be counted down for
    // an old one.
    if (it == modules_.end() || it->second != module) return;
    // Erasing drops only the registry's reference; dlclose runs when the last holder, such as the
    // slot being destroyed, lets go.
    if (--module->users_ <= 0) modules_.erase(it);
}

size_t PlugInRegistry::Count() {
    std::lock_guard<std::mutex> g(lock_);
    return modules_.size();
}

int PlugInRegistry::Users(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = modules_.find(name);
    return it == modules_.end() ? 0 : it->second->users_;
}

int PlugInTable::Load(const std::string& name) {
    int found = -1;
    slots_.ForEach([&](int slot, Slot& s) {
        // A name the line already holds adds no user, so one Free undoes repeated loads.
        if (found < 0 && s.module->Name() == name) found = slot;
    });
    if (found >= 0) return found;
    // Checked before Acquire, so a full table loads nothing.
    if (slots_.Count() >= kSlots) return -2;
    auto module = PlugIns().Acquire(name);
    if (!module) return -1;
    return slots_.Add(std::make_unique<Slot>(std::move(module)));
}

void PlugInTable::Free(int slot) { slots_.Close(slot); }

int PlugInTable::Bind(int slot, const std::string& name, int count) {
    Slot* s = slots_.Get(slot);
    if (!s) return -1;
    s->module->Bind(name, count);
    return slot;
}

TagDllFunc PlugInTable::GetFunc(const std::string& name, int& count) {
    TagDllFunc found = nullptr;
    slots_.ForEach([&](int, Slot& s) {
        // ForEach visits the remaining slots too; the test keeps the first match and its count.
        if (!found) found = s.module->Find(name, count);
    });
    return found;
}

int PlugInTable::Declare(const std::string& name, int count) {
    int c;
    if (FindDeclared(name, c) >= 0) return -1;
    declared_.emplace_back(name, count);
    return 0;
}

int PlugInTable::FindDeclared(const std::string& name, int& count) const {
    for (size_t i = 0; i < declared_.size(); ++i) {
        if (declared_[i].first == name) {
            count = declared_[i].second;
            return (int)i;
        }
    }
    return -1;
}
