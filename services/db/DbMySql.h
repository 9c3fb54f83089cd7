// Driver type 5: a MySQL/MariaDB server through the client library libmariadb.so.3, loaded by
// name on first use. The latest "USE" statement names the database a reconnect returns to and
// the latest "SET" statement is replayed after it; a statement that lost the server reconnects
// and runs once more. Each handle may write its own "%s.log".
#pragma once
#include "DbDataSet.h"
#include "DbLog.h"

#include <memory>
#include <string>

class TagMySqlData : public TagDataSet {
public:
    // host may carry ":port".
    TagMySqlData(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& log);
    ~TagMySqlData() override;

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

    // Whether the client library could be loaded.
    static bool LibraryLoaded();

private:
    void FreeResult();
    void WriteLog(const std::string& text) { log_.Line(text); }
    struct Conn;
    std::unique_ptr<Conn> conn_;
    bool connected_ = false;
    bool resultOk_ = false;
    DbLogFile log_;
    std::string use_, set_;
    std::string host_, user_, password_;
    int port_ = 0;
};
