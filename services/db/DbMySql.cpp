/*
 * Runs SQL on a MySQL or MariaDB server through function pointers bound at run time and serves the
 * result by row and column. Exec stores the whole result on the client, and the getters read from
 * that copy until the next Exec, Close or Reconnect frees it. ExecInto moves the same result into
 * a caller's table instead. A negative state marks a handle that Exec refuses to use; the
 * constructor and a failed Open set it.
 */
#include "DbMySql.h"

#include "DbClientLib.h"
#include "DbDrivers.h"
#include "ProgramLog.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Taking each pointer's type from the declaration in mysql.h keeps the signatures in step with the
// header, and decltype does not evaluate its operand, so the program needs no link-time reference
// to the client library.
struct MySqlApi {
    decltype(&mysql_init) init = nullptr;
    decltype(&mysql_real_connect) real_connect = nullptr;
    decltype(&mysql_free_result) free_result = nullptr;
    decltype(&mysql_close) close = nullptr;
    decltype(&mysql_query) query = nullptr;
    decltype(&mysql_store_result) store_result = nullptr;
    decltype(&mysql_error) error = nullptr;
    decltype(&mysql_errno) errnum = nullptr;
    decltype(&mysql_num_rows) num_rows = nullptr;
    decltype(&mysql_num_fields) num_fields = nullptr;
    decltype(&mysql_field_seek) field_seek = nullptr;
    decltype(&mysql_fetch_field) fetch_field = nullptr;
    decltype(&mysql_data_seek) data_seek = nullptr;
    decltype(&mysql_fetch_row) fetch_row = nullptr;
    decltype(&mysql_fetch_lengths) fetch_lengths = nullptr;
    decltype(&mysql_next_result) next_result = nullptr;
    decltype(&mysql_options) options = nullptr;
};

MySqlApi g_api;
DbClientLib g_lib("libmariadb.so.3");

bool Loaded() {
    return g_lib.Load([](DbClientLib& lib) {
        DbBind(lib, g_api.init, "mysql_init");
        if (!g_api.init) {
            RawLog("GetProcAddress('mysql_init') : NULL.");
            return -2;
        }
        DbBind(lib, g_api.real_connect, "mysql_real_connect");
        DbBind(lib, g_api.free_result, "mysql_free_result");
        DbBind(lib, g_api.close, "mysql_close");
        DbBind(lib, g_api.query, "mysql_query");
        DbBind(lib, g_api.store_result, "mysql_store_result");
        DbBind(lib, g_api.error, "mysql_error");
        DbBind(lib, g_api.errnum, "mysql_errno");
        DbBind(lib, g_api.num_rows, "mysql_num_rows");
        DbBind(lib, g_api.num_fields, "mysql_num_fields");
        DbBind(lib, g_api.field_seek, "mysql_field_seek");
        DbBind(lib, g_api.fetch_field, "mysql_fetch_field");
        DbBind(lib, g_api.data_seek, "mysql_data_seek");
        DbBind(lib, g_api.fetch_row, "mysql_fetch_row");
        DbBind(lib, g_api.fetch_lengths, "mysql_fetch_lengths");
        DbBind(lib, g_api.next_result, "mysql_next_result");
        DbBind(lib, g_api.options, "mysql_options");
        bool all = g_api.real_connect && g_api.free_result && g_api.close && g_api.query && g_api.store_result &&
                   g_api.error && g_api.errnum && g_api.num_rows && g_api.num_fields && g_api.field_seek &&
                   g_api.fetch_field && g_api.data_seek && g_api.fetch_row && g_api.fetch_lengths &&
                   g_api.next_result && g_api.options;
        // One missing entry point fails the whole load, so code that has seen Loaded() return true
        // may call through g_api without testing single pointers.
        return all ? 0 : -2;
    });
}

// The widest cell a read ever returns; a declared length beyond it (up to 4294967295) is cut.
constexpr unsigned long kMaxWidth = 4096;

}  // namespace

struct TagMySqlData::Conn {
    MYSQL my{};
    MYSQL_RES* res = nullptr;
    // The row last fetched (0-based) and where the next fetch stands: reading a result row by
    // row never seeks from its start again.
    long cur = -1;
    long next = 0;
    MYSQL_ROW row = nullptr;
    unsigned long* lens = nullptr;
    // Makes the 0-based row r0 current and returns false when it cannot be fetched. Reading rows
    // 0, 1, 2 in order needs no seek, because next already equals r0. Going back to row 0
    // afterwards finds next at 3 and seeks. Asking for the same row again, as a read of several
    // columns does, returns the cached pointers.
    bool Row(long r0) {
        if (r0 == cur && row) return true;
        if (r0 != next) g_api.data_seek(res, static_cast<my_ulonglong>(r0));
        row = g_api.fetch_row(res);
        lens = row ? g_api.fetch_lengths(res) : nullptr;
        cur = r0;
        next = r0 + 1;
        return row && lens;
    }
};

bool TagMySqlData::LibraryLoaded() { return Loaded(); }

TagMySqlData::TagMySqlData(const std::string& host, const std::string& user, const std::string& password,
                           const std::string& log)
    : conn_(std::make_unique<Conn>()), user_(user), password_(password) {
    logName = log;
    // A host without a port leaves port_ at 0, for which the client library picks its own default.
    if (!SplitHostPort(host, host_, port_, 0)) host_.clear();
    // The log is opened before the library is tried, so that a failed load can still be written to
    // it.
    log_.OpenHandleLog(log);
    if (Loaded()) {
        state = Open("");
    } else {
        state = -1;
        WriteLog("Load " + g_lib.Name() + " fail!");
    }
}

TagMySqlData::~TagMySqlData() {
    Close();
    WriteLog("End.");
}

// Connects with db as the default database, or with none when it is empty. The library must be
// loaded, and an earlier connection must have been closed, because init starts the embedded MYSQL
// structure afresh. The 10-second timeout has to be set between init and real_connect to apply to
// this connection.
int TagMySqlData::Open(const std::string& db) {
    g_api.init(&conn_->my);
    unsigned int timeout = 10;
    g_api.options(&conn_->my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // Procedures answer with several results.
    if (!g_api.real_connect(&conn_->my, host_.c_str(), user_.c_str(), password_.c_str(),
                            db.empty() ? nullptr : db.c_str(), static_cast<unsigned>(port_), nullptr,
                            CLIENT_MULTI_RESULTS)) {
        state = -1;
        errText = "Open:Connect Err";
        // The error text belongs to the connection structure, so it is read before close releases
        // it.
        WriteLog(std::string("Failed to connect to database: Error: ") + g_api.error(&conn_->my) + "\n");
        g_api.close(&conn_->my);
        connected_ = false;
        return -1;
    }
    connected_ = true;
    return 0;
}

// The cached row and its lengths point into the result's memory, so the cache is dropped together
// with it. With cur at -1 and next at 0, the first row of the next result is fetched without a
// seek.
void TagMySqlData::FreeResult() {
    if (conn_->res) g_api.free_result(conn_->res);
    conn_->res = nullptr;
    conn_->cur = -1;
    conn_->next = 0;
    conn_->row = nullptr;
}

void TagMySqlData::Close() {
    if (!Loaded()) return;
    // The result goes before the connection it came from.
    FreeResult();
    if (connected_) g_api.close(&conn_->my);
    connected_ = false;
}

int TagMySqlData::Reconnect() {
    WriteLog("Reconnecting...");
    Close();
    // Cuts the four characters of "USE " off: "USE shop" gives "shop", and an empty use_ gives no
    // database at all.
    std::string db = use_.size() > 4 ? use_.substr(4) : std::string();
    int r = Open(db);
    WriteLog("Open('" + db + "') is " + std::to_string(r) + ".");
    if (r == 0 && !set_.empty()) {
        if (g_api.query(&conn_->my, set_.c_str()) == 0) {
            MYSQL_RES* res = g_api.store_result(&conn_->my);
            if (res) g_api.free_result(res);
        }
    }
    return r;
}

// Runs a statement at most twice and returns 0 or a negative code. Only a lost server earns the
// second run, and only after Reconnect has succeeded; a syntax error, for example, ends the loop
// at once. USE and SET statements are remembered before they run, so a reconnect in the middle
// already restores the new values.
int TagMySqlData::Exec(const std::string& sql) {
    if (state < 0) return state;
    if (debugMode == 1) WriteLog(sql);
    std::string head = DbHeadUpper(sql, 4);
    if (head == "USE ") {
        // The first USE opens the connection again with that database as its default. The
        // statement itself still runs below, like the later ones, which keep the connection.
        bool first = use_.empty();
        use_ = sql;
        if (first) {
            Close();
            if (Open(sql.substr(4)) < 0) return -1;
        }
    } else if (head == "SET ") {
        set_ = sql;
    }
    int ret = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        resultOk_ = true;
        FreeResult();
        // Without a connection the query is not attempted; the code for a lost server stands in
        // for its result and leads to Reconnect below.
        int v = connected_ ? g_api.query(&conn_->my, sql.c_str()) : CR_SERVER_GONE_ERROR;
        if (v == 0) {
            // Stays null for a statement that produces no result set, and GetRows and GetCols then
            // give 0. The results after it have to be read as well, because the client library
            // refuses a new query while some are pending.
            conn_->res = g_api.store_result(&conn_->my);
            // Further results (the status of a procedure call) are read and dropped.
            while (g_api.next_result(&conn_->my) == 0) {
                MYSQL_RES* more = g_api.store_result(&conn_->my);
                if (more) g_api.free_result(more);
            }
            return 0;
        }
        unsigned int no = connected_ ? g_api.errnum(&conn_->my) : CR_SERVER_GONE_ERROR;
        std::string text = std::string("Error: ") + (connected_ ? g_api.error(&conn_->my) : "server has gone away");
        bool gone = text.find("server has gone away") != std::string::npos ||
                    text.find("Server has gone away") != std::string::npos || no == CR_SERVER_GONE_ERROR ||
                    no == CR_SERVER_LOST;
        if (debugMode == 2) {
            errText = text;
        } else {
            WriteLog(sql);
            WriteLog(text);
        }
        // Turns the failure into a negative number: a query returning 1 gives -1, and a missing
        // connection gives the negated CR_SERVER_GONE_ERROR.
        ret = -(v == 0 ? 1 : std::abs(v));
        resultOk_ = false;
        if (!gone) break;
        if (Reconnect() < 0) break;
    }
    return ret;
}

int TagMySqlData::GetRows() {
    if (!Loaded() || !conn_->res || !resultOk_) return 0;
    // The mask keeps the 64-bit count from turning negative as an int.
    return static_cast<int>(g_api.num_rows(conn_->res) & 0x7fffffff);
}

int TagMySqlData::GetCols() {
    if (!Loaded() || !conn_->res || !resultOk_) return 0;
    return static_cast<int>(g_api.num_fields(conn_->res));
}

int TagMySqlData::GetColName(int index, std::string& out) {
    out.clear();
    if (!Loaded()) return 0;
    if (index < 0 || index >= GetCols()) return -1;
    g_api.field_seek(conn_->res, static_cast<MYSQL_FIELD_OFFSET>(index));
    MYSQL_FIELD* f = g_api.fetch_field(conn_->res);
    if (f && f->name) DbCopyCut(out, f->name, kDbNameRoom);
    return index;
}

// Returns the first column whose name matches, -1 when there is no result, or -2 when the name is
// not in it. GetVarByName passes either value on to GetVar, which rejects it with -1.
int TagMySqlData::GetColIndex(const std::string& name) {
    int cols = GetCols();
    if (cols <= 0) return -1;
    for (int i = 0; i < cols; ++i) {
        g_api.field_seek(conn_->res, static_cast<MYSQL_FIELD_OFFSET>(i));
        MYSQL_FIELD* f = g_api.fetch_field(conn_->res);
        if (f && f->name && DbSameName(f->name, name)) return i;
    }
    return -2;
}

int TagMySqlData::GetVarByName(std::string& out, const std::string& name, int row) {
    return GetVar(out, GetColIndex(name), row);
}

// Rows count from 1 and columns from 0, so row 1 reads the stored row 0. Returns col on success,
// -1 without a result or outside its range, and -2 when the row cannot be fetched. A NULL cell
// also returns col, with out left empty.
int TagMySqlData::GetVar(std::string& out, int col, int row) {
    out.clear();
    if (!Loaded() || !conn_->res || !resultOk_) return -1;
    if (row < 1 || row > GetRows() || col < 0 || col >= GetCols()) return -1;
    if (!conn_->Row(row - 1)) {
        if (debugMode != 2) {
            char head[80];
            std::snprintf(head, sizeof head, "GetVar() Error: row=%d, colIndex=%d", row - 1, col);
            WriteLog(head);
            WriteLog(std::string("Error: ") + g_api.error(&conn_->my));
        }
        return -2;
    }
    // The length comes from the library, since a value may contain zero bytes.
    if (conn_->row[col]) DbCopyCut(out, std::string_view(conn_->row[col], conn_->lens[col]));
    return col;
}

int TagMySqlData::ExecInto(const std::string& sql, TagLocalData* target) {
    int r = 0, rows = 0, cols = 0;
    // When StartCopy returns false, r already holds the value to hand back.
    if (!StartCopy(sql, target, true, r, rows, cols)) return r;
    for (int c = 0; c < cols; ++c) {
        g_api.field_seek(conn_->res, static_cast<MYSQL_FIELD_OFFSET>(c));
        MYSQL_FIELD* f = g_api.fetch_field(conn_->res);
        if (!f) return -4;
        // The width stays between 1 and 4096: a declared length of 0 becomes 1, and 4294967295
        // becomes 4096.
        target->fields.Add(f->name ? f->name : "", static_cast<int>(std::clamp<unsigned long>(f->length, 1, kMaxWidth)));
    }
    if (!target->AllocRows()) return -3;
    for (int r0 = 0; r0 < rows; ++r0) {
        if (!conn_->Row(r0)) break;
        for (int c = 0; c < cols; ++c)
            if (conn_->row[c]) target->PutCell(r0, c, std::string_view(conn_->row[c], conn_->lens[c]));
    }
    return rows;
}
