// Names of received files: a peer's name is cut to a safe last component, and a name that is
// taken gets a "(n)" before its extension.
#pragma once
#include <string>
#include <string_view>

namespace msrp {

// The last path component of a GBK name (split at '/' and '\', GBK pairs kept whole). False
// when what remains is empty, "." or "..", or holds a separator or a control byte.
bool SafeFileName(const std::string& gbkName, std::string& out);

// True when a file or folder of that (GBK, caller-form) name exists.
bool PathExists(const std::string& gbkPath);

// The path itself when free, else the first free "folder stem(n).ext" for n = 1..999999; the
// path unchanged when all are taken.
std::string MakeUniqueName(const std::string& gbkPath);

// Creates a new empty file at MakeUniqueName(gbkPath), never opening one that exists (another
// session may take a name between the look and the creation: the next free name is tried then).
// Returns the open descriptor with gbkPath set to the name created, or -1 (gbkPath unchanged).
int CreateUniqueFile(std::string& gbkPath);

// True when the text holds a byte below 0x20 or 0x7F.
bool HasControlByte(std::string_view s);

}  // namespace msrp
