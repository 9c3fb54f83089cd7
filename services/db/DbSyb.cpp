/*
 * Runs SQL through DB-Library functions looked up at run time and keeps the result as one block of
 * fixed-width text records. Exec clears the old result, SendSql sends the text, reconnecting if
 * the connection is dead, and FetchResult binds the columns and appends the rows to the block,
 * from which GetVar cuts single values. TagSybData checks Usable() before it reaches the driver
 * and turns one-based rows into zero-based ones, while ExecInto copies the whole block into a
 * target. The function table, the log and the live count are shared by all connections.
 */
#include "DbSyb.h"

#include "DbClientLib.h"
#include "DbLog.h"

#include <sybdb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

struct SybApi {
    RETCODE (*init)() = nullptr;
    LOGINREC* (*login)() = nullptr;
    void (*loginfree)(LOGINREC*) = nullptr;
    EHANDLEFUNC (*errhandle)(EHANDLEFUNC) = nullptr;
    MHANDLEFUNC (*msghandle)(MHANDLEFUNC) = nullptr;
    RETCODE (*setlname)(LOGINREC*, const char*, int) = nullptr;
    DBPROCESS* (*open)(LOGINREC*, const char*, int) = nullptr;
    void (*close)(DBPROCESS*) = nullptr;
    RETCODE (*cmd)(DBPROCESS*, const char*) = nullptr;
    RETCODE (*sqlsend)(DBPROCESS*) = nullptr;
    RETCODE (*sqlok)(DBPROCESS*) = nullptr;
    RETCODE (*results)(DBPROCESS*) = nullptr;
    DBBOOL (*hasretstat)(DBPROCESS*) = nullptr;
    DBINT (*retstatus)(DBPROCESS*) = nullptr;
    int (*numcols)(DBPROCESS*) = nullptr;
    char* (*colname)(DBPROCESS*, int) = nullptr;
    int (*coltype)(DBPROCESS*, int) = nullptr;
    DBINT (*collen)(DBPROCESS*, int) = nullptr;
    RETCODE (*bind)(DBPROCESS*, int, int, DBINT, BYTE*) = nullptr;
    STATUS (*nextrow)(DBPROCESS*) = nullptr;
    RETCODE (*canquery)(DBPROCESS*) = nullptr;
    DBBOOL (*dead)(DBPROCESS*) = nullptr;
};

SybApi g_api;
DbClientLib g_lib("libsybdb.so.5");

bool Loaded() {
    return g_lib.Load([](DbClientLib& lib) {
        DbBind(lib, g_api.init, "dbinit");
        if (!g_api.init) return -2;
        DbBind(lib, g_api.login, "dblogin");
        DbBind(lib, g_api.loginfree, "dbloginfree");
        DbBind(lib, g_api.errhandle, "dberrhandle");
        DbBind(lib, g_api.msghandle, "dbmsghandle");
        DbBind(lib, g_api.setlname, "dbsetlname");
        DbBind(lib, g_api.open, "tdsdbopen");
        DbBind(lib, g_api.close, "dbclose");
        DbBind(lib, g_api.cmd, "dbcmd");
        DbBind(lib, g_api.sqlsend, "dbsqlsend");
        DbBind(lib, g_api.sqlok, "dbsqlok");
        DbBind(lib, g_api.results, "dbresults");
        DbBind(lib, g_api.hasretstat, "dbhasretstat");
        DbBind(lib, g_api.retstatus, "dbretstatus");
        DbBind(lib, g_api.numcols, "dbnumcols");
        DbBind(lib, g_api.colname, "dbcolname");
        DbBind(lib, g_api.coltype, "dbcoltype");
        DbBind(lib, g_api.collen, "dbcollen");
        DbBind(lib, g_api.bind, "dbbind");
        DbBind(lib, g_api.nextrow, "dbnextrow");
        DbBind(lib, g_api.canquery, "dbcanquery");
        DbBind(lib, g_api.dead, "dbdead");
        bool all = g_api.login && g_api.loginfree && g_api.errhandle && g_api.msghandle && g_api.setlname &&
                   g_api.open && g_api.close && g_api.cmd && g_api.sqlsend && g_api.sqlok && g_api.results &&
                   g_api.hasretstat && g_api.retstatus && g_api.numcols && g_api.colname && g_api.coltype &&
                   g_api.collen && g_api.bind && g_api.nextrow && g_api.canquery && g_api.dead;
        // dbinit has to succeed before other DB-Library calls, and it runs only when every pointer
        // is bound. One missing name therefore gives -2 here, not a call through a null pointer
        // later.
        return all && g_api.init() == SUCCEED ? 0 : -2;
    });
}

// The program-wide log of the connections and their live count.
std::mutex g_logLock;
DbLogFile g_log;
bool g_logOpen = false;
int g_live = 0;

// Must not take g_logLock: the constructor and destructor call it while holding that mutex, which
// is not recursive.
void LogRaw(const std::string& text) { g_log.Raw(text); }
std::string Stamp() { return "[" + DbTimeStamp() + "] "; }

// INT_CANCEL makes the failing library call return an error to its caller, where SendSql and
// FetchResult handle it. An error without a connection, as during login, is logged as a dead one.
int ErrHandler(DBPROCESS* proc, int, int, int oserr, char* dberrstr, char* oserrstr) {
    if (!g_log.IsOpen()) return INT_CANCEL;
    if (!proc || g_api.dead(proc)) {
        LogRaw(Stamp() + "DB-Connection status : DEAD!\n");
    } else {
        LogRaw(Stamp() + "DB-Library error:\n\t" + (dberrstr ? dberrstr : "") + "\n");
        if (oserr != -1) LogRaw(std::string("Operating-system error:\n\t") + (oserrstr ? oserrstr : "") + "\n");
    }
    return INT_CANCEL;
}

// DB-Library expects 0 from a message handler. Server, procedure, line and text are added only
// when the message carries them.
int MsgHandler(DBPROCESS*, DBINT msgno, int msgstate, int severity, char* msgtext, char* srvname, char* procname,
               int line) {
    if (!g_log.IsOpen()) return 0;
    std::string s = Stamp() + "Msg " + std::to_string(msgno) + ", Level " + std::to_string(severity) + ", State " +
                    std::to_string(msgstate) + " : ";
    if (srvname && *srvname) s += "Server '" + std::string(srvname) + "', ";
    if (procname && *procname) s += "Procedure '" + std::string(procname) + "', ";
    if (line > 0) s += "Line " + std::to_string(line);
    if (msgtext && *msgtext) s += "\n\t" + std::string(msgtext) + "\n\n";
    LogRaw(s);
    return 0;
}

// Bytes one value takes in a record, given that every column is fetched as text. Binary data needs
// two hex digits per byte, so 10 bytes give 20, and a four-byte integer needs 11, as in
// -2147483648. The clamp keeps the width within kBindGiven: 2000 binary bytes would give 4000 and
// are held to 2048.
int WidthOf(int type, int collen) {
    int w;
    switch (type) {
    case SYBIMAGE:
    case SYBVARBINARY:
    case SYBBINARY: w = 2 * collen; break;
    case SYBVARCHAR:
    case SYBCHAR: w = 256; break;
    case SYBINT1:
    case SYBBIT: w = 3; break;
    case SYBINT2: w = 6; break;
    case SYBINT4: w = 11; break;
    case SYBMONEY: w = 26; break;
    case SYBDATETIME: w = 27; break;
    case SYBFLT8: w = 20; break;
    default: w = collen; break;
    }
    return std::clamp(w, 0, 2048);
}

// The room beyond kBindGiven lets FetchResult put a terminator at index 2048, just behind the area
// the library may fill.
constexpr int kBindRoom = 2052;
constexpr int kBindGiven = 2048;

}  // namespace

TagSyb::TagSyb(const std::string& server, const std::string& user, const std::string& password,
               const std::string& app)
    : server_(server.substr(0, 63)) {
    {
        std::lock_guard<std::mutex> g(g_logLock);
        // Counted before anything can fail, because the destructor also runs for an object left
        // with state -1 or -2 and counts it down again.
        ++g_live;
        if (!g_logOpen && !app.empty() && g_log.Open(app + ".log")) {
            g_logOpen = true;
            LogRaw(Stamp() + "HbAppServer Started.\n");
        }
    }
    if (!Loaded()) {
        if (g_log.IsOpen())
            LogRaw(Stamp() + "Load " + g_lib.Name() + " fail, Must install SQL Server client-tools first.\n");
        state = -2;
        return;
    }
    if (g_log.IsOpen()) {
        LogRaw("Start SqlServer[" + std::to_string(g_live) + "] ...\n");
        // DB-Library keeps one handler pair for the whole process, so later connections only set
        // the same pair again.
        g_api.errhandle(ErrHandler);
        g_api.msghandle(MsgHandler);
    }
    // The login record is kept for the life of the object, since ReConnect opens new connections
    // with it.
    login_ = g_api.login();
    if (login_) {
        LOGINREC* l = static_cast<LOGINREC*>(login_);
        g_api.setlname(l, user.c_str(), DBSETUSER);
        g_api.setlname(l, password.c_str(), DBSETPWD);
        g_api.setlname(l, app.c_str(), DBSETAPP);
        proc_ = g_api.open(l, server_.c_str(), 0);
    }
    state = proc_ ? 0 : -1;
}

// After a failed load both pointers are still null, so no library function is called. The login
// record is freed after the connection, and the log is closed only by the last live object, once
// its closing line is written.
TagSyb::~TagSyb() {
    ClearResult();
    if (proc_) g_api.close(static_cast<DBPROCESS*>(proc_));
    if (login_) g_api.loginfree(static_cast<LOGINREC*>(login_));
    std::lock_guard<std::mutex> g(g_logLock);
    if (--g_live == 0 && g_logOpen) {
        LogRaw(Stamp() + "HbAppServer Closed.\n");
        g_log.Close();
        g_logOpen = false;
    }
}

void TagSyb::ClearResult() {
    rows = 0;
    recordSize = 0;
    cols.clear();
    block.clear();
}

// A live connection is left alone. A dead one is closed and opened again with the stored login
// record; when that fails, proc_ is null and the next call goes straight to opening.
int TagSyb::ReConnect() {
    DBPROCESS* p = static_cast<DBPROCESS*>(proc_);
    if (p && !g_api.dead(p)) return 1;
    if (p) g_api.close(p);
    proc_ = login_ ? g_api.open(static_cast<LOGINREC*>(login_), server_.c_str(), 0) : nullptr;
    if (g_log.IsOpen()) LogRaw(Stamp() + "ReConnect " + (proc_ ? "OK" : "Failed") + "\n");
    if (!proc_) return 0;
    if (!use_.empty()) {
        DBPROCESS* q = static_cast<DBPROCESS*>(proc_);
        // The replay's results are read to the end, because the connection takes no new command
        // while results are pending. Its outcome does not change the return value.
        if (g_api.cmd(q, use_.c_str()) == SUCCEED && g_api.sqlsend(q) == SUCCEED) FetchResult();
    }
    return 2;
}

int TagSyb::SendSql(const std::string& sql) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ReConnect() == 0) return -100;
        DBPROCESS* p = static_cast<DBPROCESS*>(proc_);
        if (g_api.cmd(p, sql.c_str()) == SUCCEED && g_api.sqlsend(p) == SUCCEED) {
            if (g_log.IsOpen() && trace) LogRaw(Stamp() + "--> [" + sql + "]\n");
            if (use_.empty() && DbHeadUpper(sql, 4) == "USE ") use_ = sql;
            return 1;
        }
        if (g_log.IsOpen()) LogRaw("Err: [" + sql + "]\n");
        // Only a connection that had died and came back (2) earns the second attempt. If it is
        // still alive (1), the statement itself was refused and sending it again would not help;
        // with 0 there is nothing to send it on.
        int r = ReConnect();
        if (r != 2) return -1;
    }
    return -2;
}

// Reads every result set of the statement, each one replacing the one before, so two selects leave
// the rows of the second and resultSets at 2. dbsqlok must follow dbsqlsend before dbresults may
// be called.
int TagSyb::FetchResult() {
    DBPROCESS* p = static_cast<DBPROCESS*>(proc_);
    if (!p || g_api.sqlok(p) != SUCCEED) return -1;
    resultSets = 0;
    for (;;) {
        RETCODE r = g_api.results(p);
        if (r == NO_MORE_RESULTS) {
            // The procedure's return status is asked for only after the last result set, when the
            // server has delivered it.
            if (g_api.hasretstat(p)) retStatus = g_api.retstatus(p);
            return 1;
        }
        if (r != SUCCEED) {
            if (g_log.IsOpen() && trace) LogRaw(Stamp() + "_dbresults Err!\n");
            return -1;
        }
        ClearResult();
        int n = g_api.numcols(p);
        cols.resize(n > 0 ? n : 0);
        for (int i = 0; i < n; ++i) {
            Column& c = cols[i];
            const char* name = g_api.colname(p, i + 1);
            c.name = std::string(name ? name : "").substr(0, 55);
            c.type = g_api.coltype(p, i + 1);
            c.width = WidthOf(c.type, g_api.collen(p, i + 1));
            // Columns lie end to end in a record: widths 11 and 256 give offsets 0 and 11 and a
            // recordSize of 267.
            c.offset = recordSize;
            recordSize += c.width;
            c.bind.assign(kBindRoom, '\0');
            // The library keeps this address and dbnextrow writes each value there, so the buffer
            // must not be resized until the rows are read. Library columns count from 1.
            g_api.bind(p, i + 1, NTBSTRINGBIND, kBindGiven, reinterpret_cast<BYTE*>(c.bind.data()));
        }
        std::vector<char> scratch(static_cast<size_t>(recordSize) + 1, '\0');
        while (g_api.nextrow(p) != NO_MORE_ROWS) {
            for (Column& c : cols) {
                c.bind[kBindGiven] = '\0';
                size_t len = std::min(std::strlen(c.bind.data()), static_cast<size_t>(c.width));
                // The scratch record is reused for each row, so the field is zeroed to remove the
                // previous value. "42" in a width of 11 is followed by nine zero bytes, while a
                // value of full width has no terminator.
                std::memset(scratch.data() + c.offset, 0, c.width);
                std::memcpy(scratch.data() + c.offset, c.bind.data(), len);
            }
            block.insert(block.end(), scratch.begin(), scratch.begin() + recordSize);
            ++rows;
        }
        g_api.canquery(p);
        ++resultSets;
    }
}

int TagSyb::Exec(const std::string& sql) {
    ClearResult();
    // This value remains when the statement brings no return status.
    retStatus = -65535;
    if (SendSql(sql) <= 0) return -1;
    if (FetchResult() != -1) return rows;
    if (g_log.IsOpen()) LogRaw(Stamp() + "'" + sql + "' Err!\n");
    return -2;
}

// A position outside the result gives 0 and an empty text. With recordSize 267 and offset 11, row0
// 2 starts at byte 545; the size_t cast keeps that product from overflowing int in large results.
int TagSyb::GetVar(std::string& out, int col, int row0) {
    out.clear();
    if (rows <= 0 || cols.empty() || row0 < 0 || row0 >= rows || block.empty() || col < 0 ||
        col >= static_cast<int>(cols.size()))
        return 0;
    const Column& c = cols[col];
    DbCopyCut(out, std::string_view(block.data() + static_cast<size_t>(row0) * recordSize + c.offset, c.width));
    return 1;
}

// The first column whose name matches, letter case ignored, wins when names repeat.
int TagSyb::GetVarByName(std::string& out, const std::string& name, int row0) {
    for (size_t i = 0; i < cols.size(); ++i)
        if (DbSameName(cols[i].name, name)) return GetVar(out, static_cast<int>(i), row0);
    out.clear();
    return 0;
}

TagSybData::TagSybData(const std::string& server, const std::string& user, const std::string& password,
                       const std::string& app)
    : syb_(std::make_unique<TagSyb>(server, user, password, app)) {
    logName = app;
    state = syb_->state;
}

TagSybData::~TagSybData() { Close(); }

// Destroys the driver, which closes its connection; afterwards Usable() is false and the calls
// answer -1 or 0. A second Close does nothing.
void TagSybData::Close() { syb_.reset(); }

int TagSybData::SetDebug(int mode) {
    if (syb_) syb_->trace = mode;
    return mode;
}

int TagSybData::Exec(const std::string& sql) { return Usable() ? syb_->Exec(sql) : -1; }

int TagSybData::GetRows() { return Usable() ? syb_->rows : -1; }

int TagSybData::GetCols() { return Usable() ? static_cast<int>(syb_->cols.size()) : -1; }

int TagSybData::GetColName(int index, std::string& out) {
    if (!Usable()) return -1;
    if (index < 0 || index >= static_cast<int>(syb_->cols.size())) return -2;
    out = syb_->cols[index].name;
    return index;
}

int TagSybData::GetColIndex(const std::string& name) {
    if (!Usable()) return -1;
    for (size_t i = 0; i < syb_->cols.size(); ++i)
        if (DbSameName(syb_->cols[i].name, name)) return static_cast<int>(i);
    return -2;
}

int TagSybData::GetVarByName(std::string& out, const std::string& name, int row) {
    out.clear();
    // Rows count from 1 here and from 0 in TagSyb; row 0 becomes -1, which GetVar rejects.
    return Usable() ? syb_->GetVarByName(out, name, row - 1) : 0;
}

int TagSybData::GetVar(std::string& out, int col, int row) {
    out.clear();
    return Usable() ? syb_->GetVar(out, col, row - 1) : 0;
}

int TagSybData::ExecInto(const std::string& sql, TagLocalData* target) {
    // The server's errors are only in the shared log: the target's errText stays as it is.
    int r = 0, rows = 0, cols = 0;
    if (!StartCopy(sql, target, false, r, rows, cols)) return r;
    // Names and widths go over in column order, because the rows are then copied as one block and
    // not field by field.
    for (const TagSyb::Column& c : syb_->cols) target->fields.Add(c.name, c.width);
    if (!target->AllocRows()) return -3;
    int w = 0;
    char* dst = target->Cell(0, 0, &w);
    // The copy runs only if the block holds exactly rows times recordSize bytes.
    if (dst && syb_->block.size() == static_cast<size_t>(syb_->rows) * syb_->recordSize)
        std::memcpy(dst, syb_->block.data(), syb_->block.size());
    return syb_->rows;
}
