// The data-set interface every database driver implements, the result copy that a pooled
// handle reads from, and the bounds of the buffers the commands read into.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TagLocalData;

// Room of the caller's buffers, terminating zero included: a cell value and a column name.
constexpr size_t kDbValueRoom = 4100;
constexpr size_t kDbNameRoom = 1024;

// Copies text into out, cut to a buffer of room bytes (its terminating zero included) and at the
// first zero byte.
void DbCopyCut(std::string& out, std::string_view text, size_t room = kDbValueRoom);
// Letter case ignored, ASCII only (names are GBK bytes).
bool DbSameName(std::string_view a, std::string_view b);
// The first n bytes of text upper-cased (fewer when the text is shorter).
std::string DbHeadUpper(std::string_view text, size_t n);

// Driver type codes of "DbOpen(".
enum DbType : int { kDbDbf = 0, kDbSyb = 1, kDbOdbc = 4, kDbMySql = 5, kDbHbr = 7 };

class TagDataSet {
public:
    virtual ~TagDataSet() = default;
    TagDataSet() = default;
    TagDataSet(const TagDataSet&) = delete;
    TagDataSet& operator=(const TagDataSet&) = delete;

    // Rows count from 1 and columns from 0 in every operation.
    virtual int ExecInto(const std::string& /*sql*/, TagLocalData* /*target*/) { return 0; }
    virtual int Exec(const std::string& sql) = 0;
    virtual int GetRows() = 0;
    virtual int GetCols() = 0;
    virtual int GetColName(int index, std::string& out) = 0;
    virtual int GetColIndex(const std::string& name) = 0;
    virtual int GetVarByName(std::string& out, const std::string& name, int row) = 0;
    virtual int GetVar(std::string& out, int col, int row) = 0;
    virtual int SetVarByName(const std::string& /*value*/, const std::string& /*name*/, int /*row*/) { return 0; }
    virtual int SetVar(const std::string& /*value*/, int /*col*/, int /*row*/) { return 0; }
    virtual void Close() = 0;
    virtual int SetDebug(int mode) {
        debugMode = mode;
        return mode;
    }

    // The head of a driver's ExecInto: clears the target, runs the statement and, when it gave a
    // result with rows and columns, sets the target's row count and returns true. Otherwise
    // result is what ExecInto returns (a failure copies errText into the target when keepError).
    bool StartCopy(const std::string& sql, TagLocalData* target, bool keepError, int& result, int& rows, int& cols);

    int state = 0;       // 0 usable; negative when the open failed
    int dbType = 0;
    int debugMode = 0;   // 0 failures logged, 1 every statement logged too, 2 failures kept in errText
    std::string errText;
    std::string logName;
};

// One column of a copied result: its bytes start at offset in each row and take width bytes.
struct TagField {
    std::string name;
    int offset = 0;
    int width = 0;
};

struct TagFields {
    std::vector<TagField> items;
    int recordSize = 0;
    void Add(const std::string& name, int width);
    void Clear() {
        items.clear();
        recordSize = 0;
    }
};

class TagDbConnectionsCtrl;

// A pooled handle: owns no connection; each statement runs on a handle borrowed from the pool,
// which copies the whole result here, and every read is served from that copy.
class TagLocalData : public TagDataSet {
public:
    TagLocalData(TagDbConnectionsCtrl& pool, int type, const std::string& name, const std::string& user,
                 const std::string& password, const std::string& log);
    ~TagLocalData() override;

    int Exec(const std::string& sql) override;
    int GetRows() override { return rows; }
    int GetCols() override { return static_cast<int>(fields.items.size()); }
    int GetColName(int index, std::string& out) override;
    int GetColIndex(const std::string& name) override;
    int GetVarByName(std::string& out, const std::string& name, int row) override;
    int GetVar(std::string& out, int col, int row) override;
    void Close() override;

    // What the drivers' ExecInto use to fill the copy.
    void Clear();
    // Allocates rows x recordSize zero bytes; false when a copy exists, the size is 0 or less or
    // memory is short (logged).
    bool AllocRows();
    // The cell of a 0-based row (null when there is no copy), its width in *width.
    char* Cell(int row0, int col, int* width);
    // Writes the first min(text size, width) bytes of text into a cell.
    void PutCell(int row0, int col, std::string_view text);

    TagFields fields;
    int rows = 0;

private:
    TagDbConnectionsCtrl* pool_;
    int connIndex_ = -1;
    bool closed_ = false;
    std::vector<char> rowBuf_;
    bool hasBuf_ = false;
};
