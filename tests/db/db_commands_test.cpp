// The database commands on flows, over SQLite through ODBC (no server needed).
#include "DbHandles.h"
#include "DbLog.h"
#include "EngineTestUtil.h"
#include "LineResources.h"
#include "ProgramLog.h"
#include "ServiceCommands.h"

#include <filesystem>
#include <fstream>
#include <glob.h>

namespace {

// Picks the first match of the glob as the driver path. With no match, the bare file name stays
// and finding the library is left to the loader's search path.
std::string SqliteConn(const std::string& file) {
    glob_t g{};
    std::string lib = "libsqlite3odbc.so";
    // The matched path belongs to g, so it is copied into lib before globfree releases it.
    if (glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &g) == 0 && g.gl_pathc > 0) lib = g.gl_pathv[0];
    globfree(&g);
    return "DRIVER=" + lib + ";Database=" + file + ";SyncPragma=OFF";
}

class DbCommands : public ScratchDirT<> {
protected:
    // Runs once, ahead of the first test, so the Db commands are bound before any script that uses
    // them is compiled.
    static void SetUpTestSuite() { BindServiceCommands(); }
    // A script with h0..h2, v, m and the connection text conn already set.
    std::string Prelude() {
        // The handles start at -5, which is none of the results the tests expect, so a handle that
        // a command left alone can be told from one it wrote. The database file lies in dir_, and
        // its path is pasted between script quotes, so it must not contain a quote itself.
        return "h0 = -5\nh1 = -5\nh2 = -5\nv = \"\"\nm = 0\nn = 0\nconn = \"" + SqliteConn(dir_ + "/t.db") + "\"\n";
    }
};

}  // namespace

// Follows the slots through one script. Three opens take 0, 1 and 2; closing 0 leaves two handles
// open, yet slot 2 must still run a statement, so an index can't be checked against the number of
// open handles. The next open then takes slot 0, not 3.
TEST_F(DbCommands, HandlesAreSlotsThatCloseAndComeBack) {
    auto f = Compile(Prelude() +
                     "a = DbOpen(4, conn, \"\", \"\", \"x\", h0)\n"
                     "b = DbOpen(4, conn, \"\", \"\", \"x\", h1)\n"
                     "c = DbOpen(4, conn, \"\", \"\", \"x\", h2)\n"
                     "d = DbClose(0)\n"
                     "e = DbExec(2, \"CREATE TABLE t (a int)\")\n"
                     "g = DbOpen(4, conn, \"\", \"\", \"x\", h0)\n"
                     "k = DbClose(5)\nl = DbClose(1024)\nq = DbExec(-1, \"x\")\nr = DbExec(7, \"x\")\n"
                     "bad = DbOpen(3, conn, \"\", \"\", \"x\", h1)\n"
                     "s = DbCloseAll()\nt = DbClose(0)\n");
    // A script that failed to compile has no results to look at, so the test stops here and shows
    // the report.
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "a")->intVal, 0);
    EXPECT_EQ(Var(*f, "c")->intVal, 2);
    EXPECT_EQ(Var(*f, "d")->intVal, 0);
    EXPECT_EQ(Var(*f, "e")->intVal, 0);   // an open slot above the count still works
    EXPECT_EQ(Var(*f, "g")->intVal, 0);   // the lowest free slot again
    // Two kinds of bad index are kept apart. 5 and 7 lie inside the table but have nothing open,
    // which gives -2; 1024 and -1 lie outside it, which gives -1.
    EXPECT_EQ(Var(*f, "k")->intVal, -2);
    EXPECT_EQ(Var(*f, "l")->intVal, -1);
    EXPECT_EQ(Var(*f, "q")->intVal, -1);
    EXPECT_EQ(Var(*f, "r")->intVal, -2);
    // Type 3 is refused with -2, and h1, which held 1 from the second open, is overwritten with
    // the same code. Slot 1 was not closed by that, and DbCloseAll needs no handle to reach it.
    EXPECT_EQ(Var(*f, "bad")->intVal, -2);
    EXPECT_EQ(Var(*f, "h1")->intVal, -2);   // the out handle of the invalid type
    EXPECT_EQ(Var(*f, "s")->intVal, 0);
    EXPECT_EQ(Var(*f, "t")->intVal, 0);     // nothing open: 0 for any index
}

TEST_F(DbCommands, TableHoldsAtMost1023Handles) {
    // SQLite gives each :memory: connection its own database, so the many opens create no files. h
    // is set to 77 just before the last open, to show whether the refused call writes to it.
    auto f = Compile("h = -5\nconn = \"" + SqliteConn(":memory:") +
                     "\"\ni = 0\nlast = 0\nwhile (i < 1023)\n{\n  last = DbOpen(4, conn, \"\", \"\", \"\", h)\n"
                     "  i = i + 1\n}\nh = 77\nfull = DbOpen(4, conn, \"\", \"\", \"\", h)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    // Slots count from 0, so the 1023rd open returns 1022.
    EXPECT_EQ(Var(*f, "last")->intVal, 1022);
    EXPECT_EQ(Var(*f, "full")->intVal, -1);
    // A full table returns -1 and leaves the out handle alone, unlike an invalid type, which
    // writes its code there.
    EXPECT_EQ(Var(*f, "h")->intVal, 77);
    // The script closes nothing, so all 1023 handles are still counted once the flow has ended,
    // and the refused open added none.
    EXPECT_EQ(f->OwnResources()->db->sets.Count(), 1023);
}

// The prints run together into one string. Field 1 of row 2 gives "[1b]": fields count from 0,
// rows from 1. The text "1" is taken as a column name, not as an index, hence "[-1]", and row 0
// gives "[-2]".
TEST_F(DbCommands, FieldsByNameIndexAndMaps) {
    std::string out = Run(Prelude() +
                          "DbOpen(4, conn, \"\", \"\", \"x\", h0)\n"
                          "DbExec(h0, \"CREATE TABLE t (id int, City varchar(10), n int)\")\n"
                          "DbExec(h0, \"INSERT INTO t VALUES (1, ' a ', 10)\")\n"
                          "DbExec(h0, \"INSERT INTO t VALUES (2, 'b', 20)\")\n"
                          "DbExec(h0, \"INSERT INTO t VALUES (3, 'c', 30)\")\n"
                          "DbExec(h0, \"SELECT id, City, n FROM t ORDER BY id\")\n"
                          "r = DbGetField(h0, 1, 2, v)\nPrint(\"[\" + r + v + \"]\")\n"
                          "one = \"1\"\nr = DbGetField(h0, one, 2, v)\nPrint(\"[\" + r + v + \"]\")\n"
                          "r = DbGetField(h0, \"city\", 0, v)\nPrint(\"[\" + r + v + \"]\")\n"
                          "r = DbExecMap(h0, \"SELECT id, City, n FROM t ORDER BY id\", m, 2, 5)\n"
                          "Print(r)\nPrint(m[3][\"CITY\"])\nPrint(m[1][\"CITY\"])\n"
                          "r = DbExecMap(h0, \"SELECT id, City, n FROM t ORDER BY id\", m, 0, \"City\")\n"
                          "Print(m[\"b\"][2])\nPrint(m[\"a\"][1])\n"
                          "r = DbExecMap(h0, \"SELECT id FROM t WHERE id > 9\", m, 1, 0)\nPrint(\"<\" + r + m + \">\")\n");
    // After the brackets, 3 is the row count, c and a come from the map under upper-case column
    // names, with ' a ' trimmed. Keyed by City, m["b"][2] is 20 and m["a"][1] is a, so the key is
    // trimmed too. A query without rows returns 0 and leaves m printing as 0.
    EXPECT_EQ(out, "[1b][-1][-2]3ca20a<00>");
}

TEST_F(DbCommands, ErrorTextInDebugModeTwoAndLogOtherwise) {
    // The path is relative, like the one the log is read back from below, so both depend on the
    // same working directory.
    std::filesystem::create_directory("log");
    auto f = Compile(Prelude() +
                     "DbOpen(4, conn, \"\", \"\", \"x\", h0)\n"
                     "a = DbExec(h0, \"SELECT * FROM missing_table\")\n"
                     "DbSetDebug(h0, 2)\n"
                     "b = DbExec(h0, \"SELECT * FROM other_missing\")\n"
                     "DbClose(h0)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "a")->intVal, -3);
    EXPECT_EQ(Var(*f, "b")->intVal, -3);
    // Only the table name is looked for, since the wording around it is up to the driver.
    EXPECT_NE(f->Line().dbErrText.find("other_missing"), std::string::npos) << f->Line().dbErrText;
    std::string log = ReadUtf8("log/sqlapp.log");
    EXPECT_NE(log.find("] Start."), std::string::npos);
    EXPECT_NE(log.find("] SELECT * FROM missing_table"), std::string::npos) << log;
    // The second failure ran in mode 2, so its statement must be missing from the log while the
    // first one is there.
    EXPECT_EQ(log.find("other_missing"), std::string::npos) << log;
    EXPECT_NE(log.find("] End."), std::string::npos);
}

TEST(DbLogFiles, AFullLogMovesAsideAndOnlyTheNewestStay) {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/hbdblog_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    auto read = [](const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    OpenProgramLog("", 1000, true, 0);  // no program log file, but its cap: 1000 bytes
    SetLogKeepFiles(2);
    {
        // The inner block ends the life of log before the files are measured and read.
        DbLogFile log;
        ASSERT_TRUE(log.Open(dir + "/h1.log"));
        for (int i = 0; i < 100; ++i) log.Line("SELECT " + std::to_string(i) + " FROM t");
    }
    const auto rotated = LogFamily(dir + "/h1", ".log").Files();
    EXPECT_EQ(rotated.size(), 2u);
    std::string all;
    for (const auto& f : rotated) {
        EXPECT_LE(std::filesystem::file_size(f), 1000u) << f;
        all += read(f);
    }
    all += read(dir + "/h1.log");
    EXPECT_LE(std::filesystem::file_size(dir + "/h1.log"), 1000u);
    // The leading "] " ties the match to the start of the statement, and the newline to its end.
    EXPECT_NE(all.find("] SELECT 99 FROM t\n"), std::string::npos);
    EXPECT_EQ(all.find("] SELECT 0 FROM t\n"), std::string::npos);  // the oldest went
    // These settings outlive the test, so the defaults are put back for whatever runs next in the
    // same process.
    SetLogKeepFiles(kDefaultLogKeepFiles);
    OpenProgramLog("", 0, true, 0);
    std::filesystem::remove_all(dir);
}
