// Driver type 1: SQL Server (or any TDS server) through FreeTDS's DB-Library, libsybdb.so.5,
// loaded by name on first use. TagSyb logs in, sends statements, reconnects a dead connection
// (replaying the remembered "USE" statement) and fetches a whole result as fixed-width text
// rows; TagSybData is the data set over it. All connections share one log, named after the
// application name of the first one, which the library's error and message handlers write to.
#pragma once
#include "DbDataSet.h"

#include <memory>
#include <string>
#include <vector>

class TagSyb {
public:
    TagSyb(const std::string& server, const std::string& user, const std::string& password,
           const std::string& app);
    ~TagSyb();
    TagSyb(const TagSyb&) = delete;
    TagSyb& operator=(const TagSyb&) = delete;

    int ReConnect();                        // 1 alive, 0 no connection, 2 reconnected
    int SendSql(const std::string& sql);    // 1, -1, -2, -100
    int FetchResult();                      // 1 or -1
    int Exec(const std::string& sql);       // the row count, -1 not sent, -2 results unreadable
    int GetVarByName(std::string& out, const std::string& name, int row0);
    int GetVar(std::string& out, int col, int row0);

    struct Column {
        std::string name;
        int width = 0;
        int type = 0;
        int offset = 0;
        std::vector<char> bind;   // 2052 bytes; 2048 given to the library
    };
    int state = 0;   // 0 connected, -1 login failed, -2 no client library
    int trace = 0;
    int rows = 0;
    int recordSize = 0;
    int retStatus = -65535;
    int resultSets = 0;
    std::vector<Column> cols;
    std::vector<char> block;   // rows x recordSize

private:
    void ClearResult();
    void* proc_ = nullptr;    // DBPROCESS*
    void* login_ = nullptr;   // LOGINREC*
    std::string server_;
    std::string use_;
};

class TagSybData : public TagDataSet {
public:
    TagSybData(const std::string& server, const std::string& user, const std::string& password,
               const std::string& app);
    ~TagSybData() override;

    int ExecInto(const std::string& sql, TagLocalData* target) override;
    int Exec(const std::string& sql) override;
    int GetRows() override;
    int GetCols() override;
    int GetColName(int index, std::string& out) override;
    int GetColIndex(const std::string& name) override;
    int GetVarByName(std::string& out, const std::string& name, int row) override;
    int GetVar(std::string& out, int col, int row) override;
    void Close() override;
    int SetDebug(int mode) override;

private:
    bool Usable() const { return syb_ && syb_->state >= 0; }
    std::unique_ptr<TagSyb> syb_;
};
