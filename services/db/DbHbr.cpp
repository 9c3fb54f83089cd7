/*
 * Runs statements through a client library whose functions are bound at run time into g_api, which
 * all handles share. The constructor connects only after Loaded has succeeded. Exec leaves its
 * result with the connection; the read methods fetch single cells from it, and ExecInto copies it
 * whole into a target. Exec may also replace a failed connection, so handle_ can change during the
 * call and the old connection's result is gone with it.
 */
#include "DbHbr.h"

#include "DbClientLib.h"
#include "ProgramLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct HbrApi {
    int (*Init)() = nullptr;
    int (*Free)() = nullptr;
    int (*Open)(const char*, int, const char*, const char*, const char*) = nullptr;
    int (*Close)(int) = nullptr;
    int (*Exec)(int, const char*, int*, char*) = nullptr;
    int (*Rows)(int) = nullptr;
    int (*Cols)(int) = nullptr;
    int (*ColInfoByIndex)(int, int, char*, int*, int*, int*) = nullptr;
    int (*ColInfoByName)(int, const char*, int*, int*, int*) = nullptr;
    int (*Next)(int) = nullptr;
    int (*GotoRec)(int, int) = nullptr;
    int (*ValByName)(int, const char*, char*) = nullptr;
    int (*ValByIndex)(int, int, char*) = nullptr;
};

HbrApi g_api;
DbClientLib g_lib("libHbrDbApi.so");

// An entry point by its plain name, else by its decorated name "_%s@8".
template <class Fn>
void Bind(const DbClientLib& lib, Fn*& fn, const char* name) {
    DbBind(lib, fn, name);
    // "HbrDbOpen", when not found, is looked up as "_HbrDbOpen@8"; the suffix is the same for
    // every function.
    if (!fn) DbBind(lib, fn, ("_" + std::string(name) + "@8").c_str());
}

bool Loaded() {
    return g_lib.Load([](DbClientLib& lib) {
        Bind(lib, g_api.Init, "HbrDbInit");
        if (!g_api.Init) {
            RawLog("GetProcAddress('HbrDbInit') : NULL.");
            return -2;
        }
        Bind(lib, g_api.Free, "HbrDbFree");
        Bind(lib, g_api.Open, "HbrDbOpen");
        Bind(lib, g_api.Close, "HbrDbClose");
        Bind(lib, g_api.Exec, "HbrDbExec");
        Bind(lib, g_api.Rows, "HbrDbRows");
        Bind(lib, g_api.Cols, "HbrDbCols");
        Bind(lib, g_api.ColInfoByIndex, "HbrDbGetColInfoByIndex");
        Bind(lib, g_api.ColInfoByName, "HbrDbGetColInfoByName");
        Bind(lib, g_api.Next, "HbrDbNext");
        Bind(lib, g_api.GotoRec, "HbrDbGotoRec");
        Bind(lib, g_api.ValByName, "HbrDbGetValByName");
        Bind(lib, g_api.ValByIndex, "HbrDbGetValByIndex");
        // Free is left out of this check, so a library without it still loads. Init is called only
        // after all required functions are bound.
        if (!(g_api.Open && g_api.Close && g_api.Exec && g_api.Rows && g_api.Cols && g_api.ColInfoByIndex &&
              g_api.ColInfoByName && g_api.Next && g_api.GotoRec && g_api.ValByName && g_api.ValByIndex))
            return -2;
        if (g_api.Init() < 0) {
            RawLog("_HbrDbInit() : Error!");
            return -3;
        }
        return 0;
    });
}

// The library writes at most this many bytes into a value buffer (it is told no length).
constexpr size_t kValueRoom = 2500;

}  // namespace

TagHbrDbData::TagHbrDbData(const std::string& host, int port, const std::string& user, const std::string& password,
                           const std::string& log)
    : host_(host), user_(user), password_(password), port_(port) {
    logName = log;
    log_.OpenHandleLog(log);
    if (Loaded()) {
        state = Open("");
    } else {
        state = -1;
        WriteLog("Load " + g_lib.Name() + " fail!");
    }
}

TagHbrDbData::~TagHbrDbData() {
    Close();
    WriteLog("End.");
}

// A handle of 0 means failure. It makes state negative, also when it happens during a reconnect,
// and Exec then refuses every later statement on this object.
int TagHbrDbData::Open(const std::string& db) {
    handle_ = g_api.Open(host_.c_str(), port_, db.empty() ? nullptr : db.c_str(), user_.c_str(), password_.c_str());
    if (handle_ != 0) return 0;
    state = -1;
    errText = "Open:Connect Err";
    WriteLog("Failed to connect to database: Error: " + host_ + ":" + std::to_string(port_) + "\n");
    return -1;
}

void TagHbrDbData::Close() {
    if (handle_ != 0 && g_api.Close) g_api.Close(handle_);
    // Zeroing the handle makes a second Close harmless and lets the read methods see that there is
    // no connection.
    handle_ = 0;
}

int TagHbrDbData::Reconnect() {
    WriteLog("Reconnecting...");
    Close();
    int r = Open("");
    WriteLog("Open() is " + std::to_string(r) + ".");
    // A new connection knows nothing of the database chosen before, so the last USE statement is
    // run again. Its outcome does not change the return value, which is that of Open.
    if (r == 0 && !use_.empty()) {
        int code = 0;
        std::vector<char> err(2048, '\0');
        g_api.Exec(handle_, use_.c_str(), &code, err.data());
    }
    return r;
}

// Tries a statement at most twice. Success needs both the call's result and the library's return
// code to be non-negative; the call's result is then returned.
int TagHbrDbData::Exec(const std::string& sql) {
    if (state < 0 || handle_ == 0) return state < 0 ? state : -1;
    if (debugMode == 1) WriteLog(sql);
    // Remembered before it runs, so a reconnect within this same call already replays it. The test
    // ignores letter case, but a leading blank prevents the match.
    if (DbHeadUpper(sql, 4) == "USE ") use_ = sql;
    int result = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int code = 0;
        std::vector<char> err(2048, '\0');
        int r = g_api.Exec(handle_, sql.c_str(), &code, err.data());
        err.back() = '\0';
        if (r >= 0 && code >= 0) return r;
        WriteLog("HbrDbExec[" + sql + "]: ret=" + std::to_string(r) + ", retCode=" + std::to_string(code));
        std::string text = std::string("Error: ") + err.data();
        if (debugMode == 2) {
            errText = text;
        } else {
            WriteLog(sql);
            WriteLog(text);
        }
        // A failure the return code alone reports is still a failure.
        result = r < 0 ? r : (code < 0 ? code : -1);
        // Here the call went through and only the return code reports a failure, so a new
        // connection and a second try are skipped. A result of 0 with code -7 returns -7.
        if (r >= 0) break;
        // Reconnect is evaluated first, so it also runs after the second failure; the statement
        // itself is not tried a third time.
        if (Reconnect() < 0 || attempt == 1) break;
    }
    return result;
}

// Negative counts become 0, so StartCopy treats them as an empty result and not as an error.
int TagHbrDbData::GetRows() { return handle_ ? std::max(0, g_api.Rows(handle_)) : 0; }

int TagHbrDbData::GetCols() { return handle_ ? std::max(0, g_api.Cols(handle_)) : 0; }

int TagHbrDbData::GetColName(int index, std::string& out) {
    out.clear();
    if (!handle_) return -1;
    char name[512] = {};
    int w = 0, a = 0, b = 0;
    int r = g_api.ColInfoByIndex(handle_, index, name, &w, &a, &b);
    name[sizeof name - 1] = '\0';
    if (r >= 0) DbCopyCut(out, name, kDbNameRoom);
    return r;
}

int TagHbrDbData::GetColIndex(const std::string& name) {
    if (!handle_) return -1;
    int w = 0, a = 0, b = 0;
    return g_api.ColInfoByName(handle_, name.c_str(), &w, &a, &b);
}

int TagHbrDbData::GetVarByName(std::string& out, const std::string& name, int row) {
    out.clear();
    if (!handle_) return -1;
    // The value calls take no row, so the connection must be moved to it first; this position is
    // shared by all reads on the handle.
    if (g_api.GotoRec(handle_, row) < 0) return -2;
    std::vector<char> buf(kDbValueRoom, '\0');
    int r = g_api.ValByName(handle_, name.c_str(), buf.data());
    buf.back() = '\0';
    DbCopyCut(out, buf.data());
    return r;
}

int TagHbrDbData::GetVar(std::string& out, int col, int row) {
    out.clear();
    if (!handle_) return -1;
    if (g_api.GotoRec(handle_, row) < 0) return -2;
    std::vector<char> buf(kDbValueRoom, '\0');
    int r = g_api.ValByIndex(handle_, col, buf.data());
    buf.back() = '\0';
    DbCopyCut(out, buf.data());
    return r;
}

// Returns the number of rows copied, -3 when the copy cannot be allocated, -4 when column data or
// the first row cannot be reached, or what StartCopy reported.
int TagHbrDbData::ExecInto(const std::string& sql, TagLocalData* target) {
    int r = 0, rows = 0, cols = 0;
    if (!StartCopy(sql, target, true, r, rows, cols)) return r;
    for (int c = 0; c < cols; ++c) {
        char name[512] = {};
        int w = 0, a = 0, b = 0;
        if (g_api.ColInfoByIndex(handle_, c, name, &w, &a, &b) < 0) return -4;
        name[sizeof name - 1] = '\0';
        // Widths are held between 1 and 2499: a reported 0 still gets one byte, so the record size
        // stays positive for AllocRows, and 60000 is cut to what buf can hold besides its
        // terminating zero.
        target->fields.Add(name, std::clamp(w, 1, static_cast<int>(kValueRoom) - 1));
    }
    // All columns must be added before this, because the block is sized from the finished
    // recordSize.
    if (!target->AllocRows()) return -3;
    if (g_api.GotoRec(handle_, 1) < 0) return -4;
    std::vector<char> buf(kValueRoom, '\0');
    for (int r0 = 0; r0 < rows; ++r0) {
        for (int c = 0; c < cols; ++c) {
            // Emptied for each cell, so a call that writes nothing cannot leave the previous
            // cell's text to be copied. A cell whose call fails keeps its zero bytes and reads as
            // empty.
            buf[0] = '\0';
            if (g_api.ValByIndex(handle_, c, buf.data()) >= 0) {
                buf.back() = '\0';
                target->PutCell(r0, c, buf.data());
            }
        }
        // The position moves on only after the whole row is read, which keeps it in step with r0.
        g_api.Next(handle_);
    }
    return rows;
}
