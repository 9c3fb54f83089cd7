/*
 * Reads and writes dBASE tables in place, one record at a time. TagDbf parses the layout once at
 * open; each later record access reads the header again for the current count and moves the record
 * through record_. TagDbfData builds on that: a read loads the record and cuts one field out, an
 * update loads it, patches the field and writes the whole record back. Since header_ and record_
 * are shared by all these steps, a load must come directly before the field access that relies on
 * it.
 */
#include "DbDbf.h"

#include "DbDataSet.h"
#include "FileName.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {

// The top byte is shifted as unsigned, because 0x80 or more shifted by 24 does not fit an int.
// Bytes 10 27 00 00 (hex) give 10000.
int32_t Le32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }
int Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Appends to one file from this process are serialised by file identity; flock keeps other
// processes out as well.
std::mutex& FileLock(int fd) {
    static std::mutex tableLock;
    static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<std::mutex>> table;
    struct stat st{};
    fstat(fd, &st);
    std::lock_guard<std::mutex> g(tableLock);
    // Entries are never erased and the mutex sits behind a pointer, so the returned reference
    // stays valid while the map grows.
    auto& m = table[{st.st_dev, st.st_ino}];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

// pread may deliver less than asked, so it is repeated until n bytes are in. End of file or an
// error ends the loop early; callers must compare the result with the size they wanted.
ssize_t ReadAt(int fd, void* p, size_t n, int64_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, static_cast<char*>(p) + got, n - got, at + static_cast<int64_t>(got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int TagDbf::ParseLayout(const uint8_t* head, size_t headLen, const uint8_t* desc, size_t descLen,
                        std::vector<DbfField>& fields, int* headerSize, int* recordSize) {
    if (headLen < 32) return -5;
    if (head[0] != 3 && head[0] != 0x83) return -7;
    int hsize = Le16(head + 8), rsize = Le16(head + 10);
    // A header size of 129 gives 128 / 32 - 1 = 3 fields: 32 bytes of header, 96 of descriptors
    // and one closing byte.
    int count = (hsize - 1) / 32 - 1;
    if (count < 0) count = 0;
    if (descLen < static_cast<size_t>(count) * 32) return -7;
    fields.clear();
    // Lengths 10 and 4 give offsets 1 and 11 and leave offset at 15, so the record size must be at
    // least 15.
    int offset = 1;
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = desc + i * 32;
        DbfField f;
        // A name may fill all 11 bytes without a terminating zero, hence the bounded length.
        f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
        f.type = static_cast<char>(d[11]);
        f.length = d[16];
        f.offset = offset;
        offset += f.length;
        fields.push_back(f);
    }
    // Fields that reach beyond the record would be read from outside it.
    if (offset > rsize || rsize < 1) return -7;
    *headerSize = hsize;
    *recordSize = rsize;
    return 0;
}

TagDbf::TagDbf(const std::string& path) : path_(plat::ResolvePath(path)) {
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        state = -5;
        return;
    }
    if (ReadAt(fd_, header_, 32, 0) != 32) {
        state = -5;
    } else {
        int hsize = Le16(header_ + 8);
        // A header size of 0 would give -1 here, which must not reach the conversion to size_t.
        int count = std::max(0, (hsize - 1) / 32 - 1);
        std::vector<uint8_t> desc(static_cast<size_t>(count) * 32);
        ssize_t got = desc.empty() ? 0 : ReadAt(fd_, desc.data(), desc.size(), 32);
        state = ParseLayout(header_, 32, desc.data(), got < 0 ? 0 : static_cast<size_t>(got), fields_, &headerSize_,
                            &recordSize_);
    }
    // Closing at once leaves fd_ negative, so ReadHeader on a refused file returns -1 without
    // touching a descriptor.
    if (state != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    record_.assign(static_cast<size_t>(recordSize_) + 1, ' ');
    record_[recordSize_] = '\0';
}

TagDbf::~TagDbf() {
    if (fd_ >= 0) close(fd_);
}

int TagDbf::ReadHeader() {
    if (fd_ < 0) return -1;
    if (ReadAt(fd_, header_, 32, 0) != 32) return -2;
    return Le32(header_ + 4);
}

int TagDbf::ReadRecord(int n) {
    int count = ReadHeader();
    if (count < 0) return count;
    if (n < 1 || n > count) return -4;
    // Computed in 64 bits, as the product can pass the int range. With a header of 129 and records
    // of 50 bytes, record 3 starts at 229.
    int64_t at = headerSize_ + static_cast<int64_t>(recordSize_) * (n - 1);
    if (ReadAt(fd_, record_.data(), recordSize_, at) != recordSize_) return -2;
    // Zero bytes become blanks; otherwise DbCopyCut would end a field's text at the first one.
    std::replace(record_.begin(), record_.begin() + recordSize_, '\0', ' ');
    record_[recordSize_] = '\0';
    return n;
}

int TagDbf::Write(const void* p, size_t n, int64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(fd_, static_cast<const char*>(p) + done, n - done, at + static_cast<int64_t>(done));
        if (w <= 0) return -3;
        done += static_cast<size_t>(w);
    }
    return 0;
}

int TagDbf::WriteRecord(int n) {
    std::lock_guard<std::mutex> g(FileLock(fd_));
    flock(fd_, LOCK_EX);
    // Declared after the mutex guard, so on every return the file lock is released before the
    // mutex.
    struct Unlock {
        int fd;
        ~Unlock() { flock(fd, LOCK_UN); }
    } unlock{fd_};
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    // The count must be read under the locks: two appenders that read it earlier would choose the
    // same position.
    int count = ReadHeader();
    if (count < 0) return count;
    int result;
    if (n == -1) {
        int64_t at = headerSize_ + static_cast<int64_t>(recordSize_) * count;
        ++count;
        // The count is stored low byte first: 300 becomes 44, 1, 0, 0.
        header_[4] = count & 0xff;
        header_[5] = (count >> 8) & 0xff;
        header_[6] = (count >> 16) & 0xff;
        header_[7] = (count >> 24) & 0xff;
        result = count;
        // The spare byte behind the record carries the closing byte, so both go out together. The
        // next append starts at exactly that position and overwrites it.
        record_[recordSize_] = 0x1A;
        int w = Write(record_.data(), static_cast<size_t>(recordSize_) + 1, at);
        record_[recordSize_] = '\0';
        if (w < 0) return w;
    } else {
        if (n < 1 || n > count) return -4;
        int64_t at = headerSize_ + static_cast<int64_t>(recordSize_) * (n - 1);
        if (Write(record_.data(), recordSize_, at) < 0) return -3;
        result = n;
    }
    // tm_year counts from 1900 and tm_mon from 0, so January 2024 is stored as 124 and 1.
    header_[1] = static_cast<uint8_t>(t.tm_year);
    header_[2] = static_cast<uint8_t>(t.tm_mon + 1);
    header_[3] = static_cast<uint8_t>(t.tm_mday);
    // The header goes last: if the record write fails, the file keeps its old count and the
    // partial record stays outside it.
    if (Write(header_, 32, 0) < 0) return -3;
    return result;
}

int TagDbf::FindField(const std::string& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return static_cast<int>(i);
    return -1;
}

int TagDbf::FieldNo(const std::string& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (DbSameName(fields_[i].name, name)) return static_cast<int>(i) + 1;
    return 0;
}

std::string TagDbf::FieldText(int i) const {
    const DbfField& f = fields_[i];
    return std::string(record_.data() + f.offset, f.length);
}

int TagDbf::GetField(std::string& out, const std::string& name) const {
    int i = FindField(name);
    out.clear();
    if (i < 0) return -1;
    DbCopyCut(out, FieldText(i));
    return i;
}

int TagDbf::SetField(const std::string& value, const std::string& name) {
    int i = FindField(name);
    if (i < 0 || value.size() > 1000) return -1;
    const DbfField& f = fields_[i];
    size_t k = std::min(value.size(), static_cast<size_t>(f.length));
    char* p = record_.data() + f.offset;
    // Values are right-aligned: "42" in a field of 5 becomes three blanks and "42", while
    // "1234567" keeps its first five bytes. Only record_ changes here; WriteRecord must follow.
    std::memset(p, ' ', f.length - k);
    std::memcpy(p + (f.length - k), value.data(), k);
    return i;
}

TagDbfData::TagDbfData(const std::string& path) { state = Exec(path); }

TagDbfData::~TagDbfData() { Close(); }

void TagDbfData::Close() { dbf_.reset(); }

// The statement is a file path: the current table is closed first, then the new one opened, and
// its state is the result.
int TagDbfData::Exec(const std::string& path) {
    Close();
    dbf_ = std::make_unique<TagDbf>(path);
    state = dbf_->state;
    return state;
}

int TagDbfData::GetRows() { return Usable() ? dbf_->ReadHeader() : -1; }

int TagDbfData::GetCols() { return Usable() ? dbf_->FieldCount() : -1; }

int TagDbfData::GetColName(int index, std::string& out) {
    out.clear();
    if (!Usable() || index < 0 || index >= dbf_->FieldCount()) return -1;
    out = dbf_->Field(index).name;
    return index;
}

// FieldNo's 1-based number less one gives the column, and its 0 for an unknown name becomes -1.
int TagDbfData::GetColIndex(const std::string& name) { return Usable() ? dbf_->FieldNo(name) - 1 : -1; }

int TagDbfData::GetVarByName(std::string& out, const std::string& name, int row) {
    out.clear();
    if (!Usable()) return -1;
    if (dbf_->ReadRecord(row) != row) return -2;
    // The name must match in letter case here, unlike in GetColIndex.
    return dbf_->GetField(out, name);
}

int TagDbfData::GetVar(std::string& out, int col, int row) {
    out.clear();
    if (!Usable() || col < 0 || col >= dbf_->FieldCount()) return -1;
    if (dbf_->ReadRecord(row) != row) return -2;
    DbCopyCut(out, dbf_->FieldText(col));
    return col;
}

int TagDbfData::SetVarByName(const std::string& value, const std::string& name, int row) {
    if (!Usable()) return -1;
    // A negative row skips the load, so an append starts from what record_ already holds: blanks
    // after opening, later the last record handled.
    if (row >= 0 && dbf_->ReadRecord(row) != row) return -2;
    if (dbf_->SetField(value, name) < 0) return -1;
    return dbf_->WriteRecord(row);
}

int TagDbfData::SetVar(const std::string& value, int col, int row) {
    if (!Usable() || col < 0 || col >= dbf_->FieldCount()) return -1;
    return SetVarByName(value, dbf_->Field(col).name, row);
}
