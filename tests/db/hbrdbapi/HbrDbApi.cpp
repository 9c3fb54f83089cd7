// The stand-in HbrDbApi over the MariaDB client library: numbered connections, each with the
// stored result of its last statement and a current row.
#include "HbrDbApi.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct Conn {
    MYSQL* my = nullptr;
    MYSQL_RES* res = nullptr;
    long row = 0;   // 1-based current row; 0 before the first
    long fetched = 0;   // the row whose values are below (1-based); the next fetch gives fetched + 1
    MYSQL_ROW values = nullptr;
    unsigned long* lens = nullptr;
    std::mutex lock;
};

std::mutex g_lock;
std::map<int, std::shared_ptr<Conn>> g_conns;
int g_next = 1;
bool g_init = false;

std::shared_ptr<Conn> Find(int h) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_conns.find(h);
    return it == g_conns.end() ? nullptr : it->second;
}

void CopyTo(char* out, size_t room, const char* text, size_t len) {
    size_t n = std::min(len, room - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

int FieldIndex(Conn& c, const char* name) {
    if (!c.res || !name) return -1;
    unsigned n = mysql_num_fields(c.res);
    MYSQL_FIELD* f = mysql_fetch_fields(c.res);
    for (unsigned i = 0; i < n; ++i)
        if (strcasecmp(f[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

int Value(Conn& c, int index, char* value) {
    if (!c.res || c.row < 1 || index < 0 || index >= static_cast<int>(mysql_num_fields(c.res))) return -1;
    if (c.fetched != c.row || !c.values) {
        if (c.fetched + 1 != c.row) mysql_data_seek(c.res, static_cast<my_ulonglong>(c.row - 1));
        c.values = mysql_fetch_row(c.res);
        c.lens = c.values ? mysql_fetch_lengths(c.res) : nullptr;
        c.fetched = c.row;
    }
    MYSQL_ROW r = c.values;
    unsigned long* lens = c.lens;
    if (!r || !lens) return -1;
    if (r[index]) CopyTo(value, HBR_DB_VALUE_ROOM, r[index], lens[index]);
    else value[0] = '\0';
    return index;
}

}  // namespace

int HbrDbInit(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_init && mysql_library_init(0, nullptr, nullptr) != 0) return -1;
    g_init = true;
    return 0;
}

int HbrDbFree(void) { return 0; }

int HbrDbOpen(const char* host, int port, const char* db, const char* user, const char* password) {
    auto c = std::make_shared<Conn>();
    c->my = mysql_init(nullptr);
    if (!c->my) return 0;
    unsigned int timeout = 10;
    mysql_options(c->my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!mysql_real_connect(c->my, host, user, password, db && *db ? db : nullptr, static_cast<unsigned>(port),
                            nullptr, CLIENT_MULTI_RESULTS)) {
        mysql_close(c->my);
        return 0;
    }
    std::lock_guard<std::mutex> g(g_lock);
    int h = g_next++;
    g_conns[h] = c;
    return h;
}

int HbrDbClose(int h) {
    std::shared_ptr<Conn> c;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_conns.find(h);
        if (it == g_conns.end()) return -1;
        c = it->second;
        g_conns.erase(it);
    }
    std::lock_guard<std::mutex> g(c->lock);
    if (c->res) mysql_free_result(c->res);
    mysql_close(c->my);
    return 0;
}

int HbrDbExec(int h, const char* sql, int* retCode, char* err) {
    auto c = Find(h);
    if (retCode) *retCode = 0;
    if (err) err[0] = '\0';
    if (!c) {
        if (retCode) *retCode = -1;
        if (err) CopyTo(err, HBR_DB_ERR_ROOM, "no such connection", 18);
        return -1;
    }
    std::lock_guard<std::mutex> g(c->lock);
    if (c->res) mysql_free_result(c->res);
    c->res = nullptr;
    c->row = 0;
    c->fetched = 0;
    c->values = nullptr;
    if (mysql_query(c->my, sql) != 0) {
        if (retCode) *retCode = -static_cast<int>(mysql_errno(c->my));
        const char* e = mysql_error(c->my);
        if (err) CopyTo(err, HBR_DB_ERR_ROOM, e, std::strlen(e));
        return -static_cast<int>(mysql_errno(c->my));
    }
    c->res = mysql_store_result(c->my);
    int affected = c->res ? 0 : static_cast<int>(std::min<my_ulonglong>(mysql_affected_rows(c->my), 0x7fffffff));
    while (mysql_next_result(c->my) == 0) {
        MYSQL_RES* more = mysql_store_result(c->my);
        if (more) mysql_free_result(more);
    }
    if (c->res && mysql_num_rows(c->res) > 0) c->row = 1;
    return affected;
}

int HbrDbRows(int h) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    return c->res ? static_cast<int>(mysql_num_rows(c->res) & 0x7fffffff) : 0;
}

int HbrDbCols(int h) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    return c->res ? static_cast<int>(mysql_num_fields(c->res)) : 0;
}

int HbrDbGetColInfoByIndex(int h, int index, char* name, int* width, int* type, int* flags) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->res || index < 0 || index >= static_cast<int>(mysql_num_fields(c->res))) return -1;
    MYSQL_FIELD* f = &mysql_fetch_fields(c->res)[index];
    if (name) CopyTo(name, HBR_DB_NAME_ROOM, f->name, std::strlen(f->name));
    if (width) *width = static_cast<int>(std::min<unsigned long>(f->length, HBR_DB_VALUE_ROOM - 1));
    if (type) *type = static_cast<int>(f->type);
    if (flags) *flags = static_cast<int>(f->flags);
    return index;
}

int HbrDbGetColInfoByName(int h, const char* name, int* width, int* type, int* flags) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    int i = FieldIndex(*c, name);
    if (i < 0) return -1;
    MYSQL_FIELD* f = &mysql_fetch_fields(c->res)[i];
    if (width) *width = static_cast<int>(std::min<unsigned long>(f->length, HBR_DB_VALUE_ROOM - 1));
    if (type) *type = static_cast<int>(f->type);
    if (flags) *flags = static_cast<int>(f->flags);
    return i;
}

int HbrDbNext(int h) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->res || c->row >= static_cast<long>(mysql_num_rows(c->res))) return -1;
    return static_cast<int>(++c->row);
}

int HbrDbGotoRec(int h, int row) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->res || row < 1 || row > static_cast<long>(mysql_num_rows(c->res))) return -1;
    c->row = row;
    return row;
}

int HbrDbGetValByName(int h, const char* name, char* value) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    return Value(*c, FieldIndex(*c, name), value);
}

int HbrDbGetValByIndex(int h, int index, char* value) {
    auto c = Find(h);
    if (!c) return -1;
    std::lock_guard<std::mutex> g(c->lock);
    return Value(*c, index, value);
}
