/*
 * Runs the database commands of a flow. Open creates a data set, either over the connection pool
 * or directly on a driver, and stores it in the line's handle table. The other commands fetch it
 * from there by number, run a statement or move cells between the set and the flow's variables,
 * and pass the set's own result codes back. Close and close-all release the slots. The table is
 * created when a command first needs it.
 */
#include "DbCommands.h"

#include "DbDrivers.h"
#include "DbHandles.h"
#include "DbPool.h"
#include "EngineText.h"
#include "LineResources.h"
#include "MapObject.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "RunContext.h"
#include "StrFuncs.h"
#include "TelBasic.h"

#include <cctype>

namespace {

// A text argument: the string's bytes; a number is not taken as text.
std::string TextArg(const TagVar* v) { return v && v->type == kVarStr ? std::string(v->StrView()) : std::string(); }

// A missing argument counts as 0.
int IntArg(const TagVar* v) { return v ? v->ToInt() : 0; }

void StoreText(TagVar* v, const std::string& s) {
    if (v) v->SetStrLen(s.data(), s.size());
}

// Reads a cell of a column given by name (a string) or by index (anything else).
int ReadCell(TagDataSet* set, const TagVar* col, int row, std::string& out) {
    // Cleared first, so text from an earlier cell does not remain in out.
    out.clear();
    // The type of the argument decides, not its content: the string "3" is looked up as a column
    // name, the number 3 as an index.
    if (col && col->type == kVarStr) return set->GetVarByName(out, std::string(col->StrView()), row);
    return set->GetVar(out, IntArg(col), row);
}

}  // namespace

template <int N>
DbHandleTable& TagDbCmd<N>::Table() {
    LineResources* res = CurrentFlow()->Resources();
    // Made on first use and kept in the line's resources, so flows that share those resources
    // share the handles.
    if (!res->db) res->db = std::make_shared<DbHandleTable>();
    return *res->db;
}

template <int N>
int TagDbCmd<N>::Count() {
    return Table().sets.Count();
}

template <int N>
TagDataSet* TagDbCmd<N>::Handle(const TagVar* h, int* err) {
    int i = IntArg(h);
    DbHandleTable& t = Table();
    // Checked before Get. A number outside the table gives -1, and one inside it with no open set
    // gives -2. err is written on each path, so it must not be null.
    if (i < 0 || i >= t.sets.Capacity()) {
        *err = -1;
        return nullptr;
    }
    TagDataSet* s = t.sets.Get(i);
    *err = s ? 0 : -2;
    return s;
}

int TagDbOpen::Run() {
    DbHandleTable& t = Table();
    TagTelBasic* line = TagTelBasic::LineFlow(CurrentFlow());
    // At most 1023 handles are open at once.
    if (t.sets.Count() + 1 >= t.sets.Capacity()) {
        line->ShowRunError(0, GbkText("打开的数据库太多"), GbkText("运行错误"));
        return -1;
    }
    int type = IntArg(a_[0].get());
    std::string name = TextArg(a_[1].get()), user = TextArg(a_[2].get()), password = TextArg(a_[3].get()), log = TextArg(a_[4].get());
    std::unique_ptr<TagDataSet> set;
    // With a connection limit above 0, each type but kDbDbf goes through the pool; otherwise the
    // driver is made directly.
    if (type != kDbDbf && g_dbCfg.dbMaxConn > 0) {
        set = std::make_unique<TagLocalData>(DbPool(), type, name, user, password, log);
    } else {
        set = MakeDbDriver(type, name, user, password, log);
        // A listed type whose driver could not be made fails without a message and returns -2; the
        // message is only for a type number outside the list.
        if (!set && type != kDbDbf && type != kDbSyb && type != kDbOdbc && type != kDbMySql && type != kDbHbr)
            line->ShowRunError(0, "Invalid data type", "Runtime Error");
    }
    int r = -2;
    // A set with a negative state is not stored. It is destroyed when this method returns, and the
    // flow gets -2; -1 means the table did not take the set.
    if (set && set->state >= 0) {
        set->dbType = type;
        r = t.sets.Add(std::move(set));
        if (r < 0) r = -1;
    }
    if (a_[5].get()) a_[5]->AssignInt(r);
    return r;
}

int TagDbExec::Run() {
    int err = 0;
    TagDataSet* s = Handle(a_[0].get(), &err);
    int i = IntArg(a_[0].get());
    if (!s) {
        LogMsgF("DbExec: ret=%d, i=%d, dbCount=%d", err, i, Count());
        return err;
    }
    int r = s->Exec(TextArg(a_[1].get()));
    // Copied after success as well, so the line does not keep the error text of an earlier
    // command.
    TagTelBasic::LineFlow(CurrentFlow())->Line().dbErrText = s->errText;
    if (r < 0) LogMsgF("DbExec: ret=%d, i=%d, dbCount=%d", r, i, Count());
    return r;
}

int TagDbExecMap::Run() {
    int err = 0;
    TagDataSet* s = Handle(a_[0].get(), &err);
    if (!s) return err;
    int r = s->Exec(TextArg(a_[1].get()));
    // A failed statement returns before the map is touched, so its old content stays.
    if (r < 0) return r;
    TagVar* map = a_[2].get();
    // Emptied even when the statement gives no rows, so rows of an earlier query do not remain.
    if (map && !map->readOnly) map->ResetToZero();
    int rows = s->GetRows();
    if (rows < 1 || !map || map->readOnly) return rows;
    int cols = s->GetCols();
    int key = -1;
    // The key column comes by name or by index. An empty name, or an index outside the columns,
    // gives -1, and the rows are then keyed by their number from 1. A missing argument reads as 0,
    // the first column.
    if (a_[4].get() && a_[4]->type == kVarStr) key = a_[4]->StrView().empty() ? -1 : s->GetColIndex(TextArg(a_[4].get()));
    else key = IntArg(a_[4].get());
    if (key < 0 || key >= cols) key = -1;
    int mode = IntArg(a_[3].get());
    // The column keys are built once and used again for each row. Mode 0 uses the index, 2 the
    // name in upper case, 3 in lower case, and other modes the name as it is.
    std::vector<TagVar> colKeys(cols > 0 ? cols : 0);
    for (int c = 0; c < cols; ++c) {
        if (mode == 0) {
            colKeys[c].SetInt(c);
            continue;
        }
        std::string name;
        s->GetColName(c, name);
        for (char& ch : name) {
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values, which bytes above 127 can be in a plain char.
            if (mode == 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            else if (mode == 3) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        StoreText(&colKeys[c], name);
    }
    std::string cell;
    // Rows count from 1 and columns from 0. With mode 0 and key column 0, a row of "7" and "Ann"
    // is stored under "7" as 0 to "7" and 1 to "Ann".
    for (int n = 1; n <= rows; ++n) {
        TagVar row;
        row.EnsureMap();
        TagVar rowKey;
        rowKey.SetInt(n);
        for (int c = 0; c < cols; ++c) {
            s->GetVar(cell, c, n);
            // Trimmed before it is stored and before it can become the row's key, so both hold the
            // same text.
            TrimString(cell);
            row.UpdateItem(colKeys[c], [&](TagVar& e) { e.SetStrLen(cell.data(), cell.size()); });
            if (c == key) StoreText(&rowKey, cell);
        }
        // Rows with equal key cells go to the same item, so the map can hold fewer items than the
        // returned row count.
        map->UpdateItem(rowKey, [&](TagVar& e) { e.Assign(row); });
        row.ResetToZero();
    }
    return rows;
}

int TagDbRows::Run() {
    int err = 0;
    TagDataSet* s = Handle(a_[0].get(), &err);
    if (!s) return err;
    int r = s->GetRows();
    if (a_[1].get()) a_[1]->AssignInt(r);
    return r;
}

int TagDbGetField::Run() {
    int err = 0;
    TagDataSet* s = Handle(a_[0].get(), &err);
    if (!s) return err;
    std::string out;
    int r = ReadCell(s, a_[1].get(), IntArg(a_[2].get()), out);
    // Stored whatever the result was, so the flow's variable does not keep an old value after a
    // failed read.
    StoreText(a_[3].get(), out);
    return r;
}

int TagDbSetField::Run() {
    int err = 0;
    TagDataSet* s = Handle(a_[0].get(), &err);
    if (!s) return err;
    // A row given as text is not parsed.
    int row = a_[2].get() && a_[2]->type != kVarStr ? a_[2]->ToInt() : 0;
    std::string value = TextArg(a_[3].get());
    // As in a read, a string names the column and another type gives its index.
    if (a_[1].get() && a_[1]->type == kVarStr) return s->SetVarByName(value, TextArg(a_[1].get()), row);
    return s->SetVar(value, IntArg(a_[1].get()), row);
}

int TagDbClose::Run() {
    DbHandleTable& t = Table();
    int i = IntArg(a_[0].get());
    if (i < 0 || i >= t.sets.Capacity()) return -1;
    // With nothing open at all, closing a number in range succeeds; -2 is returned only while some
    // other handle is open.
    if (t.sets.Count() <= 0) return 0;
    return t.sets.Close(i) ? 0 : -2;
}

int TagDbCloseAll::Run() {
    Table().sets.Clear();
    return 0;
}

int TagDbSetDebug::Run() {
    int err = 0;
    TagDataSet* s = Handle(a_[0].get(), &err);
    if (!s) return err;
    s->SetDebug(IntArg(a_[1].get()));
    return 0;
}
