/*
 * Runs the flow commands for text files. Files opened by handle live in the line's own set, and
 * FileOf turns a handle argument into the file for the commands that read, seek or write. The
 * append commands bypass that set and use the process-wide appender, keyed by path. Results go
 * back through the output arguments and the return value.
 */
#include "TextFileCmds.h"

#include "FileName.h"
#include "LineFiles.h"
#include "MapObject.h"
#include "ProgramLog.h"
#include "SysCmds.h"
#include "TelBasic.h"
#include "TextAppender.h"

#include <cerrno>
#include <cstring>

namespace {
void PutText(TagVar* v, const std::string& text) { v->SetStrLen(text.data(), text.size()); }

// Null when the line has no file set or the handle is not open, so callers must test the result.
TextFile* FileOf(TagTelBasic* flow, const TagVar* handle) {
    LineFiles* files = FilesOf(flow);
    return files ? files->texts.Get(handle->ToInt()) : nullptr;
}

// Reads lines until one fails, passing each (with its number from 0) to f; how many.
template <class F>
int ForEachLine(TextFile& file, F&& f) {
    // An empty line returns 0 and goes on; the end of the file or a line that is too long returns
    // -1 and stops the loop.
    int n = 0;
    std::string line;
    while (file.ReadLine(line) >= 0) f(n++, line);
    return n;
}

void PutItem(TagVar* map, const TagVar& key, const TagVar& value) {
    if (map->readOnly || !map->EnsureMap()) return;
    map->UpdateItem(key, [&](TagVar& item) { item.Assign(value); });
}
}  // namespace

int TagFileOpen::Run() {
    int h = -1;
    if (LineFiles* files = FilesOf(Flow())) {
        const std::string path = ArgText(*a_[0].get());
        const std::string mode = ArgText(*a_[1].get());
        // Cleared so that a mode refused before fopen is not logged with the errno of some earlier
        // failure.
        errno = 0;
        auto file = TextFile::Open(plat::ResolvePath(path), mode);
        if (!file) {
            const char* why = errno ? std::strerror(errno) : "no r, w, a or + in the mode";
            LogMsgF("FileOpen(%s, %s): %s", path.c_str(), mode.c_str(), why);
        } else if ((h = files->texts.Add(std::move(file))) < 0) {
            LogMsgF("FileOpen(%s, %s): no handle number left", path.c_str(), mode.c_str());
        }
    }
    a_[2]->SetInt(h);
    return h;
}

int TagFileClose::Run() {
    if (LineFiles* files = FilesOf(Flow())) files->texts.Close(a_[0]->ToInt());
    return 0;
}

int TagFileCloseAll::Run() {
    if (LineFiles* files = FilesOf(Flow())) files->texts.CloseAll();
    return 0;
}

int TagFileRead::Run() {
    TextFile* file = FileOf(Flow(), a_[0].get());
    std::string text;
    // An unknown handle gives 0 and an empty text, the same as a file at its end.
    int n = file ? file->Read(a_[1]->ToInt(), text) : 0;
    PutText(a_[2].get(), text);
    return n;
}

int TagFileReadLine::Run() {
    TextFile* file = FileOf(Flow(), a_[0].get());
    std::string line;
    // The end of the file gives -1, while 0 stands for an empty line or an unknown handle.
    int n = file ? file->ReadLine(line) : 0;
    PutText(a_[1].get(), line);
    return n;
}

int TagFileReadLines::Run() {
    TextFile* file = FileOf(Flow(), a_[0].get());
    if (!file) {
        PutText(a_[1].get(), std::string());
        return 0;
    }
    // Keys count from 0: lines "x" and "y" are stored under 0 and 1, and the result is 2. Lines
    // are still counted when the map is read-only.
    return ForEachLine(*file, [&](int n, const std::string& line) {
        TagVar key, value;
        key.SetInt(n);
        PutText(&value, line);
        PutItem(a_[1].get(), key, value);
    });
}

int TagFileMapLines::Run() {
    TextFile* file = FileOf(Flow(), a_[0].get());
    if (!file) {
        PutText(a_[1].get(), std::string());
        return 0;
    }
    // One more than the number of lines, so an empty file gives 1 and differs from the 0 of an
    // unknown handle. Lines "x" and "y" store x as 1 and y as 2 and return 3.
    return 1 + ForEachLine(*file, [&](int n, const std::string& line) {
        TagVar key, value;
        PutText(&key, line);
        value.SetInt(n + 1);
        PutItem(a_[1].get(), key, value);
    });
}

int TagFileSeek::Run() {
    TextFile* file = FileOf(Flow(), a_[0].get());
    if (!file) return 0;
    int pos = a_[1]->ToInt();
    file->Seek(pos);
    return pos;
}

int TagFileWrite::Run() {
    TextFile* file = FileOf(Flow(), a_[0].get());
    if (!file) return 0;
    const TagVar* v = a_[1].get();
    // A string stays in the stream's buffer; any other value is written as text and flushed.
    if (v->type == kVarStr) return file->Write(v->StrView(), false);
    return file->Write(v->Text(false), true);
}

int TagTextFileAppend::Run() {
    // The line number matters only from mode 3 up; without a flow it is 0.
    int lineNo = Flow() ? Flow()->lineNo : 0;
    return Appender().Append(ArgText(*a_[0].get()), lineNo, ArgText(*a_[1].get()), a_[2]->ToInt());
}

// The path must be spelled as it was in the append, since that text is the key.
int TagTextFileClose::Run() { return Appender().Close(ArgText(*a_[0].get())); }
