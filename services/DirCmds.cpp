/*
 * Tests, makes, removes and switches folders, with paths taken from script variables. The commands
 * that take a path check that it is text, resolve it through plat::ResolvePath and make one system
 * call; the existence test goes through AnyEntry instead, which may list a folder. The current
 * folder belongs to the whole process, so changing it moves relative paths for all threads.
 */
#include "DirCmds.h"

#include "FileName.h"
#include "FileSearch.h"
#include "ProgramLog.h"
#include "TextConv.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsText(const TagVar* v) { return v->type == kVarStr; }

std::string PathOf(const TagVar* v) { return plat::ResolvePath(v->StrView()); }

// Whether an entry (a folder or a file) matches the path, whose last part may hold wildcards.
bool AnyEntry(std::string_view gbk) {
    const size_t sep = LastSeparatorGbk(gbk);
    std::string_view namePart = sep == std::string_view::npos ? gbk : gbk.substr(sep + 1);
    if (namePart.find_first_of("*?") == std::string_view::npos) {
        struct stat st;
        return !gbk.empty() && ::stat(plat::ResolvePath(gbk).c_str(), &st) == 0;
    }
    std::string dir;
    // For "/a*" the separator is at 0 and the part before it would be empty, so the root is named
    // outright.
    if (sep != std::string_view::npos) dir = plat::ResolvePath(sep == 0 ? std::string_view("/") : gbk.substr(0, sep));
    std::string pattern = plat::GbkToUtf8(namePart);
    // WildcardMatch would demand a dot in the name, while "*.*" is meant to match names without
    // one too.
    if (pattern == "*.*") pattern = "*";
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (WildcardMatch(pattern, name)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

int TagIsDirExist::Run() {
    // Cleared before the checks, so both failing returns leave 0 in the result.
    a_[1]->SetInt(0);
    if (!IsText(a_[0].get())) return -1;
    if (!AnyEntry(a_[0]->StrView())) return -2;
    a_[1]->SetInt(1);
    return 0;
}

int TagMakeDir::Run() {
    if (!IsText(a_[0].get())) return -1;
    return ::mkdir(PathOf(a_[0].get()).c_str(), 0777) == 0 ? 0 : -1;
}

int TagRemoveDir::Run() {
    if (!IsText(a_[0].get())) return -1;
    return ::rmdir(PathOf(a_[0].get()).c_str()) == 0 ? 0 : -1;
}

int TagGetCurWorkDir::Run() {
    char buf[1024];
    if (!::getcwd(buf, sizeof buf)) buf[0] = 0;
    std::string gbk = plat::Utf8ToGbk(buf);
    a_[0]->SetStrLen(gbk.data(), gbk.size());
    return 0;
}

int TagSetCurWorkDir::Run() {
    LogMsg("SetCurWorkDir:");
    if (!IsText(a_[0].get())) return -2;
    std::string text(a_[0]->StrView());
    LogMsg(text.c_str());
    return ::chdir(PathOf(a_[0].get()).c_str()) == 0 ? 0 : -1;
}
