// Driver type 0: dBASE III table files read and written directly. TagDbf is the file (header,
// field descriptors, one record buffer); TagDbfData the data set over it, the only driver that
// writes. The header is read again before every record access, so records appended by others
// are seen; appends take a lock per file (in this process and across processes).
#pragma once
#include "DbDataSet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DbfField {
    std::string name;
    char type = 'C';
    int offset = 0;   // inside the record (the deletion flag is byte 0)
    int length = 0;
};

class TagDbf {
public:
    explicit TagDbf(const std::string& path);
    ~TagDbf();
    TagDbf(const TagDbf&) = delete;
    TagDbf& operator=(const TagDbf&) = delete;

    int state = 0;   // 0 usable; -5 not opened or header unreadable; -7 refused layout
    int ReadHeader();              // the record count, -1 seek, -2 short read
    int ReadRecord(int n);         // n, or -1/-2/-4
    int WriteRecord(int n);        // n (-1 appends: the new count), or -1/-2/-3/-4
    int FindField(const std::string& name) const;   // exact letter case; -1
    int FieldNo(const std::string& name) const;     // 1-based, letter case ignored; 0
    int GetField(std::string& out, const std::string& name) const;
    int SetField(const std::string& value, const std::string& name);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const DbfField& Field(int i) const { return fields_[i]; }
    std::string FieldText(int i) const;
    // Parses a header and its descriptors (tests and the fuzz target); state as above.
    static int ParseLayout(const uint8_t* head, size_t headLen, const uint8_t* desc, size_t descLen,
                           std::vector<DbfField>& fields, int* headerSize, int* recordSize);

private:
    int Write(const void* p, size_t n, int64_t at);
    int fd_ = -1;
    std::string path_;
    uint8_t header_[32] = {};
    int headerSize_ = 0;
    int recordSize_ = 0;
    std::vector<DbfField> fields_;
    std::vector<char> record_;   // record size + 1 bytes
};

class TagDbfData : public TagDataSet {
public:
    explicit TagDbfData(const std::string& path);
    ~TagDbfData() override;

    int Exec(const std::string& path) override;
    int GetRows() override;
    int GetCols() override;
    int GetColName(int index, std::string& out) override;
    int GetColIndex(const std::string& name) override;
    int GetVarByName(std::string& out, const std::string& name, int row) override;
    int GetVar(std::string& out, int col, int row) override;
    int SetVarByName(const std::string& value, const std::string& name, int row) override;
    int SetVar(const std::string& value, int col, int row) override;
    void Close() override;

private:
    bool Usable() const { return dbf_ && dbf_->state == 0; }
    std::unique_ptr<TagDbf> dbf_;
};
