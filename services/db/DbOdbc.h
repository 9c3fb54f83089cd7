// Driver type 4: any database an ODBC driver reaches through a connection string (unixODBC's
// SQLDriverConnect, the string as given). A statement is a query, a statement without result or
// a procedure call by its first word; the whole result is fetched at once. One reconnect on a
// lost connection (SQLSTATE 08xxx) and one retry on a deadlock (40001). Every ODBC handle of
// the program writes to the shared "log/sqlapp.log".
#pragma once
#include "DbDataSet.h"

#include <optional>
#include <string>
#include <vector>

class TagOdbcData : public TagDataSet {
public:
    TagOdbcData(const std::string& connStr, const std::string& log);
    ~TagOdbcData() override;

    int Open();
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
    struct Col {
        std::string name;
        int sqlType = 0;
        long size = 0;      // declared size
        long display = 0;   // display size
    };
    enum class Fail { None, Connection, Deadlock, Other };
    int Attempt(const std::string& sql, Fail& fail);
    void Report(const std::string& sql, const std::string& message);
    std::string Render(int col, const std::optional<std::string>& v) const;
    void WriteLog(const std::string& text);
    void Replay(const std::string& sql);

    void* dbc_ = nullptr;   // SQLHDBC
    bool hasResult_ = false;
    bool procMode_ = false;
    bool execOk_ = false;
    int curRow_ = 1;
    bool registered_ = false;
    std::string connStr_;
    std::string use_;   // the latest "USE" statement, replayed after a reconnect
    std::vector<Col> cols_;
    std::vector<std::vector<std::optional<std::string>>> rows_;
};
