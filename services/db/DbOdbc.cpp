/*
 * Runs statements over an ODBC connection and keeps the complete result in memory as text. Exec
 * trims the statement and drives Attempt, which classifies it, executes it and fills cols_ and
 * rows_; the kind of failure it reports decides whether Exec reconnects, simply repeats or gives
 * up. The getters and ExecInto read only those two vectors, so no statement handle outlives an
 * attempt. On a failure execOk_ turns false, which makes the getters answer as if there were no
 * result.
 */
#include "DbOdbc.h"

#include "DbLog.h"
#include "DbProcCall.h"
#include "EngineText.h"
#include "RunCfg.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// The one environment is created on first use and shared by the handles here; initialising a
// static local is thread-safe. The ODBC version has to be set before a connection handle can be
// allocated from it. A failed allocation is remembered too, and Open then returns -2.
SQLHENV Env() {
    static SQLHENV env = [] {
        SQLHENV e = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
        SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return e;
    }();
    return env;
}

// The diagnostic records of a handle as "[SQLSTATE] text" lines; state gets the first SQLSTATE.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h, std::string* state) {
    std::string out;
    // Diagnostic records count from 1. Reading stops at the first one missing, or after eight;
    // with none at all, state keeps the value the caller gave it.
    for (SQLSMALLINT i = 1; i <= 8; ++i) {
        SQLCHAR st[6] = {}, msg[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, st, &native, msg, sizeof msg, &len))) break;
        if (i == 1 && state) *state = reinterpret_cast<char*>(st);
        if (!out.empty()) out += ' ';
        out += "[" + std::string(reinterpret_cast<char*>(st)) + "] " + reinterpret_cast<char*>(msg);
    }
    return out.empty() ? "unknown ODBC error" : out;
}

bool IsTextType(int t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

bool IsBinaryType(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// A procedure name goes into the call escape as written, so only identifier characters pass.
bool IsProcName(const std::string& n) {
    if (n.empty() || n.size() > 256) return false;
    // Bytes from 0x80 up pass, which lets multibyte names through.
    for (unsigned char c : n)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '$' && c != '@' && c != '#' && c < 0x80) return false;
    return true;
}

// Frees the statement on each way out of a function. In Attempt this also means it is gone before
// Exec closes the connection to reconnect.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~Stmt() {
        if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

}  // namespace

TagOdbcData::TagOdbcData(const std::string& connStr, const std::string& log) : connStr_(connStr) {
    logName = log;
    // Joining the shared log comes before Open so that a failed connection can be written to it.
    SqlAppLogAddUser();
    registered_ = true;
    state = Open();
    if (state < 0) return;
    WriteLog("Start.");
}

TagOdbcData::~TagOdbcData() {
    Close();
    // "End." pairs with the "Start." that only a successful Open writes. It must come before
    // leaving the shared log, which closes with its last user.
    if (state >= 0) WriteLog("End.");
    if (registered_) SqlAppLogDropUser();
}

void TagOdbcData::WriteLog(const std::string& text) { SqlAppLogLine(text); }

int TagOdbcData::Open() {
    SQLHENV env = Env();
    if (!env) {
        WriteLog("TagOdbcData::Open() Err.");
        return -2;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        WriteLog("TagOdbcData::Open() Err.");
        return -2;
    }
    // The login timeout, in seconds, only has an effect when set before connecting.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    SQLCHAR outConn[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connStr_.c_str())),
                                    SQL_NTS, outConn, sizeof outConn, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        WriteLog(Diagnostics(SQL_HANDLE_DBC, dbc, nullptr));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return -1;
    }
    // Stored only once connected, so a non-null dbc_ is one that Close can disconnect.
    dbc_ = dbc;
    return 0;
}

void TagOdbcData::Close() {
    if (!dbc_) return;
    SQLHDBC dbc = static_cast<SQLHDBC>(dbc_);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc_ = nullptr;
}

void TagOdbcData::Replay(const std::string& sql) {
    Stmt st;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc_), &st.h)))
        SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

void TagOdbcData::Report(const std::string& sql, const std::string& message) {
    if (debugMode == 2) {
        errText = message;
        return;
    }
    WriteLog(sql);
    WriteLog(message);
}

// Returns the affected row count for a statement without result, 0 for one with a result, and -3
// on failure. A statement gets two attempts. A deadlock repeats it on the same connection, while a
// lost connection is opened again first and given the last USE statement. If the second attempt
// loses the connection too, the reconnect still takes place for the benefit of the next call, but
// this one returns -3.
int TagOdbcData::Exec(const std::string& sqlIn) {
    curRow_ = 1;
    std::string sql = sqlIn;
    size_t b = sql.find_first_not_of(" \t");
    size_t e = sql.find_last_not_of(" \t");
    sql = b == std::string::npos ? std::string() : sql.substr(b, e - b + 1);
    if (debugMode == 1) WriteLog(sql);
    if (debugMode == 2) errText.clear();
    int r = -3;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fail fail = Fail::None;
        r = Attempt(sql, fail);
        if (fail == Fail::Connection) {
            WriteLog(GbkText("重连step1..."));
            Close();
            if (Open() == 0 && !use_.empty()) Replay(use_);
            WriteLog(GbkText("重连."));
            continue;
        }
        if (fail == Fail::Deadlock) continue;
        break;
    }
    if (procMode_ && !execOk_) hasResult_ = false;
    return r;
}

int TagOdbcData::Attempt(const std::string& sql, Fail& fail) {
    fail = Fail::None;
    execOk_ = true;
    cols_.clear();
    rows_.clear();
    DbStmtKind kind = ClassifyStatement(sql);
    procMode_ = kind == DbStmtKind::Procedure;
    hasResult_ = kind != DbStmtKind::NoResult;
    // Sorts the failure by SQLSTATE: "08S01" starts with 08 and counts as a lost connection,
    // "40001" is a deadlock, and "42000" or an empty state is neither, so Exec stops there.
    auto failWith = [&](const std::string& message, const std::string& state) {
        Report(sql, message);
        if (state.compare(0, 2, "08") == 0) fail = Fail::Connection;
        else if (state == "40001") fail = Fail::Deadlock;
        else fail = Fail::Other;
        execOk_ = false;
        return -3;
    };
    // A handle left without a connection takes the same route as a lost one, so Exec tries to open
    // it before giving up.
    if (!dbc_) return failWith("[08003] Connection not open", "08003");

    Stmt st;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc_), &st.h))) {
        std::string state;
        std::string msg = Diagnostics(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), &state);
        // With no diagnostic record to go by, a failed allocation is treated as a lost connection.
        return failWith(msg, state.empty() ? "08S01" : state);
    }
    SQLRETURN rc;
    std::vector<std::string> values;
    std::vector<SQLLEN> lens;
    if (kind == DbStmtKind::Procedure) {
        DbProcCall call = ParseProcCall(sql);
        if (!IsProcName(call.name)) return failWith("bad procedure name: " + call.name, "42000");
        std::string text = "{CALL " + call.name + "(";
        // Two parameters give "{CALL name(?,?)}"; the values are bound and never become part of
        // the text.
        for (size_t i = 0; i < call.params.size(); ++i) text += i ? ",?" : "?";
        text += ")}";
        // SQLBindParameter keeps the addresses of the value and its length, and the driver reads
        // them only during SQLExecDirect. Reserving and resizing up front keeps both vectors from
        // reallocating, which would leave the earlier bindings pointing at freed memory.
        values.reserve(call.params.size());
        lens.resize(call.params.size());
        for (size_t i = 0; i < call.params.size(); ++i) {
            values.push_back(ProcParamValue(call.params[i]));
            lens[i] = static_cast<SQLLEN>(values[i].size());
            SQLBindParameter(st.h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             std::max<SQLULEN>(values[i].size(), 1), 0, values[i].data(), lens[i], &lens[i]);
        }
        rc = SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    } else {
        rc = SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    // SQL_NO_DATA is no failure here: an update or delete that matches no row returns it.
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
        std::string state;
        std::string msg = Diagnostics(SQL_HANDLE_STMT, st.h, &state);
        return failWith(msg, state);
    }
    if (kind == DbStmtKind::NoResult) {
        // Remembered only after it has succeeded, so a rejected USE is never replayed.
        if (DbHeadUpper(sql, 4) == "USE ") use_ = sql;
        SQLLEN n = 0;
        if (rc != SQL_NO_DATA) SQLRowCount(st.h, &n);
        // An unknown count, reported as -1, becomes 0, and a very large one is cut to the largest
        // int.
        return n > 0 ? static_cast<int>(std::min<SQLLEN>(n, 0x7fffffff)) : 0;
    }
    // The first result set that has columns (a procedure may send counts first).
    SQLSMALLINT ncols = 0;
    for (;;) {
        SQLNumResultCols(st.h, &ncols);
        if (ncols > 0) break;
        SQLRETURN m = SQLMoreResults(st.h);
        if (m == SQL_NO_DATA || !SQL_SUCCEEDED(m)) break;
    }
    for (SQLSMALLINT c = 1; c <= ncols; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(st.h, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
        SQLLEN display = 0;
        SQLColAttribute(st.h, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
        cols_.push_back({reinterpret_cast<char*>(name), type, static_cast<long>(std::min<SQLULEN>(size, 1u << 30)),
                         static_cast<long>(display)});
    }
    // Without columns there is no cursor to fetch from, and the result stays empty.
    while (ncols > 0) {
        rc = SQLFetch(st.h);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            std::string state;
            std::string msg = Diagnostics(SQL_HANDLE_STMT, st.h, &state);
            // Rows already fetched stay in rows_ but are hidden by execOk_, and the next attempt
            // clears them.
            return failWith(msg, state);
        }
        std::vector<std::optional<std::string>> row(ncols);
        for (SQLSMALLINT c = 1; c <= ncols; ++c) {
            std::string v;
            char buf[4096];
            for (;;) {
                SQLLEN ind = 0;
                SQLRETURN g = SQLGetData(st.h, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                if (g == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(g)) break;
                // NULL leaves the cell without a value, and the jump skips the assignment below
                // that would make it an empty string.
                if (ind == SQL_NULL_DATA) {
                    row[c - 1].reset();
                    goto nextCol;
                }
                // The buffer holds 4095 characters and a terminator, while ind gives the length
                // still to come, before this call. For a value of 10000 characters, ind runs
                // 10000, 5905, 1810 and got is 4095, 4095, 1810.
                size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1
                                                                                              : static_cast<size_t>(ind);
                // Nothing beyond a caller's buffer is ever read, so longer values are not kept.
                if (v.size() < kDbValueRoom) v.append(buf, got);
                if (g == SQL_SUCCESS) break;
            }
            row[c - 1] = std::move(v);
        nextCol:;
        }
        rows_.push_back(std::move(row));
    }
    return 0;
}

// NULL becomes empty text. Only bit columns are rewritten: "1" or "True" comes out as "1" or
// "True" and anything else as "0" or "False", depending on dbBitfieldIsDigit.
std::string TagOdbcData::Render(int col, const std::optional<std::string>& v) const {
    if (!v) return std::string();
    if (cols_[col].sqlType != SQL_BIT) return *v;
    bool on = *v == "1" || DbSameName(*v, "True");
    if (g_dbCfg.dbBitfieldIsDigit) return on ? "1" : "0";
    return on ? "True" : "False";
}

int TagOdbcData::GetRows() { return hasResult_ && execOk_ ? static_cast<int>(rows_.size()) : 0; }

int TagOdbcData::GetCols() { return hasResult_ && execOk_ ? static_cast<int>(cols_.size()) : 0; }

int TagOdbcData::GetColName(int index, std::string& out) {
    out.clear();
    if (index < 0 || index >= GetCols()) return -1;
    DbCopyCut(out, cols_[index].name, kDbNameRoom);
    return index;
}

int TagOdbcData::GetColIndex(const std::string& name) {
    if (!hasResult_ || !execOk_) return -1;
    for (size_t i = 0; i < cols_.size(); ++i)
        if (DbSameName(cols_[i].name, name)) return static_cast<int>(i);
    return -2;
}

int TagOdbcData::GetVarByName(std::string& out, const std::string& name, int row) {
    return GetVar(out, GetColIndex(name), row);
}

// Columns count from 0 and rows from 1. A bad column gives -1, also when there is no result, and a
// bad row gives -2.
int TagOdbcData::GetVar(std::string& out, int col, int row) {
    out.clear();
    if (col < 0 || col >= GetCols()) return -1;
    if (row < 1 || row > static_cast<int>(rows_.size())) return -2;
    curRow_ = row;
    DbCopyCut(out, Render(col, rows_[row - 1][col]));
    return col;
}

int TagOdbcData::ExecInto(const std::string& sql, TagLocalData* target) {
    // The target's debug mode is taken over before the statement runs, since it decides whether an
    // error goes to errText or to the log.
    SetDebug(target->debugMode);
    int r = 0, rows = 0, cols = 0;
    if (!StartCopy(sql, target, true, r, rows, cols)) return r;
    for (const Col& c : cols_) {
        // Binary data fetched as text has two hex digits per byte, so 16 bytes need a width of 32.
        // Other non-text types take the larger of the display and declared sizes.
        long w = IsTextType(c.sqlType) ? c.size : IsBinaryType(c.sqlType) ? 2 * c.size : std::max(c.display, c.size);
        w = std::clamp<long>(w, 1, 2048);
        target->fields.Add(c.name, static_cast<int>(w));
    }
    if (!target->AllocRows()) return -3;
    for (int r0 = 0; r0 < rows; ++r0)
        for (int c = 0; c < cols; ++c) target->PutCell(r0, c, Render(c, rows_[r0][c]));
    curRow_ = 1;
    return rows;
}
