// A database client library loaded by name at run time, once, on the first open of its driver:
// a missing library fails only the opens of that driver. The load is logged to the raw log.
#pragma once
#include <mutex>
#include <string>

class DbClientLib {
public:
    explicit DbClientLib(const char* soName) : soName_(soName) {}
    ~DbClientLib();
    DbClientLib(const DbClientLib&) = delete;
    DbClientLib& operator=(const DbClientLib&) = delete;

    // Loads the library and calls bind(*this) once; bind returns 0 when the library is usable.
    // Later calls return the first result.
    template <class F>
    bool Load(F&& bind) {
        std::call_once(once_, [&] { ok_ = Open() && bind(*this) == 0; });
        return ok_;
    }
    void* Sym(const char* name) const;
    const std::string& Name() const { return soName_; }

private:
    bool Open();
    std::string soName_;
    std::once_flag once_;
    void* handle_ = nullptr;
    bool ok_ = false;
};

// Binds a symbol into a typed function pointer (null when absent).
template <class Fn>
void DbBind(const DbClientLib& lib, Fn*& fn, const char* name) {
    fn = reinterpret_cast<Fn*>(lib.Sym(name));
}
