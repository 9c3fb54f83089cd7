// Driver type 7: a database server through the HbrDbApi library (libHbrDbApi.so, loaded by name
// on first use, 13 entry points). The server is "host" or "host:port" (default port 2013). A
// statement the library fails reconnects once and runs again; the latest "USE" statement is
// replayed after a reconnect.
#pragma once
#include "DbDataSet.h"
#include "DbLog.h"

#include <string>

class TagHbrDbData : public TagDataSet {
public:
    TagHbrDbData(const std::string& host, int port, const std::string& user, const std::string& password,
                 const std::string& log);
    ~TagHbrDbData() override;

    int Open(const std::string& db);
    int Reconnect();
    int ExecInto(const std::string& sql, TagLocalData* target) override;
    int Exec(const std::string& sql) override;
    int GetRows() override;
    int GetCols() override;
    int GetColName(int index, std::string& out) override;
    int GetColIndex(const std::string& name) override;
    int GetVarByName(std::string& out, const std::string& name, int row) override;
    int GetVar(std::string& out, int col, int row) override;
    void Close() override;

private:
    void WriteLog(const std::string& text) { log_.Line(text); }
    int handle_ = 0;
    DbLogFile log_;
    std::string host_, user_, password_, use_;
    int port_ = 2013;
};
