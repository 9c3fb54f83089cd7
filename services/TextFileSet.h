// The text files a line's flows opened by handle ("FileOpen("). Handles count from 0, one per
// successful open, and are never given again while the set lives (also after a close or
// "FileCloseAll("), so a kept number of a closed file never reaches another file. The number of
// open files is bounded only by the process's descriptors. Used on the line's thread only.
#pragma once
#include "TextFile.h"

#include <climits>
#include <map>
#include <memory>

class TextFileSet {
public:
    // The new file's handle, or -1 when the numbers are used up (the file is closed then).
    int Add(std::unique_ptr<TextFile> file) {
        if (!file || next_ == INT_MAX) return -1;
        files_.emplace(next_, std::move(file));
        return next_++;
    }
    TextFile* Get(int h) const {
        auto it = files_.find(h);
        return it == files_.end() ? nullptr : it->second.get();
    }
    bool Close(int h) { return files_.erase(h) != 0; }
    // Closes every file; the numbering goes on.
    void CloseAll() { files_.clear(); }
    int Count() const { return int(files_.size()); }

private:
    std::map<int, std::unique_ptr<TextFile>> files_;
    int next_ = 0;
};
