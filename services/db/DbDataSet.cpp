/*
 * Keeps a query result as one flat block of fixed-width cells and answers reads from it. A driver
 * fills the copy in a fixed order: StartCopy clears it and sets the row count, the column list is
 * built, AllocRows takes the zeroed block, and PutCell writes the cells. Cell addresses both
 * writes and reads from the column offsets, so the layout must not change once the block exists.
 */
#include "DbDataSet.h"

#include "DbPool.h"
#include "ProgramLog.h"

#include <algorithm>
#include <cstring>
#include <new>

bool TagDataSet::StartCopy(const std::string& sql, TagLocalData* target, bool keepError, int& result, int& rows,
                           int& cols) {
    target->Clear();
    result = Exec(sql);
    if (result < 0) {
        if (keepError) target->errText = errText;
        return false;
    }
    rows = GetRows();
    cols = GetCols();
    if (rows <= 0 || cols <= 0) {
        // A result without rows or columns gives 0, which is no error; a negative count from the
        // driver is passed on, rows before columns.
        result = rows <= 0 ? rows : cols;
        return false;
    }
    target->rows = rows;
    return true;
}

void TagFields::Add(const std::string& name, int width) {
    // A negative width counts as 0, so offsets never run backwards. Widths 10, 4 and 8 give
    // offsets 0, 10 and 14 and a recordSize of 22.
    if (width < 0) width = 0;
    items.push_back({name, recordSize, width});
    recordSize += width;
}

TagLocalData::TagLocalData(TagDbConnectionsCtrl& pool, int type, const std::string& name, const std::string& user,
                           const std::string& password, const std::string& log)
    : pool_(&pool) {
    logName = log;
    connIndex_ = pool.Open(type, name, user, password, log);
    state = connIndex_;
    // Without a pool index the handle starts closed: Exec then returns -10 and Close gives nothing
    // back to the pool.
    closed_ = connIndex_ < 0;
}

TagLocalData::~TagLocalData() { Close(); }

int TagLocalData::Exec(const std::string& sql) {
    if (closed_) return -10;
    return pool_->Exec(connIndex_, sql, this);
}

void TagLocalData::Close() {
    Clear();
    if (closed_) return;
    closed_ = true;
    pool_->Close(connIndex_);
}

void TagLocalData::Clear() {
    rows = 0;
    fields.Clear();
    rowBuf_.clear();
    rowBuf_.shrink_to_fit();
    hasBuf_ = false;
}

bool TagLocalData::AllocRows() {
    if (hasBuf_ || fields.recordSize <= 0 || rows <= 0) return false;
    // Both factors are widened first: 3000 bytes by 1000000 rows would overflow an int.
    size_t size = static_cast<size_t>(fields.recordSize) * static_cast<size_t>(rows);
    try {
        rowBuf_.assign(size, '\0');
    } catch (const std::exception& e) {
        const char* what = e.what();
        LogMsg(what && *what ? what : " new err!");
        return false;
    }
    hasBuf_ = true;
    return true;
}

char* TagLocalData::Cell(int row0, int col, int* width) {
    if (!hasBuf_ || row0 < 0 || row0 >= rows || col < 0 || col >= GetCols()) return nullptr;
    const TagField& f = fields.items[col];
    if (width) *width = f.width;
    // With a recordSize of 22, row0 2 and offset 10 the cell starts at byte 54.
    return rowBuf_.data() + static_cast<size_t>(row0) * fields.recordSize + f.offset;
}

void TagLocalData::PutCell(int row0, int col, std::string_view text) {
    int width = 0;
    char* p = Cell(row0, col, &width);
    if (!p) return;
    std::memcpy(p, text.data(), std::min(text.size(), static_cast<size_t>(width)));
}

int TagLocalData::GetColName(int index, std::string& out) {
    out.clear();
    if (index < 0 || index >= GetCols()) return -1;
    DbCopyCut(out, fields.items[index].name, kDbNameRoom);
    return index;
}

int TagLocalData::GetColIndex(const std::string& name) {
    for (size_t i = 0; i < fields.items.size(); ++i)
        if (DbSameName(fields.items[i].name, name)) return static_cast<int>(i);
    return -1;
}

int TagLocalData::GetVarByName(std::string& out, const std::string& name, int row) {
    out.clear();
    int c = GetColIndex(name);
    if (c < 0) return -1;
    return GetVar(out, c, row);
}

int TagLocalData::GetVar(std::string& out, int col, int row) {
    out.clear();
    if (col < 0 || col >= GetCols()) return -1;
    if (row < 1 || row > rows) return -2;
    int width = 0;
    const char* p = Cell(row - 1, col, &width);
    if (!p) return -2;
    // The result is the column width capped at 4096, not the text length: "abc" in a 10-byte cell
    // returns 10.
    int n = std::min(width, 4096);
    DbCopyCut(out, std::string_view(p, n), static_cast<size_t>(n) + 1);
    return n;
}
