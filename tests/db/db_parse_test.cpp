/*
 * Checks the text helpers around database calls, with no connection open. A statement is classed
 * by its first word, a procedure call is split into a name and raw parameters whose quotes come
 * off in a second step, a server text is split into host and port, and values are cut to a
 * buffer's size. The tests share no state and can run in any order.
 */
#include "DbDataSet.h"
#include "DbDrivers.h"
#include "DbProcCall.h"

#include <gtest/gtest.h>

// Case doesn't matter, but the word must end in a blank: "SELECT\t1" is no query. Whatever isn't
// recognised, even empty text, counts as a procedure.
TEST(DbParse, StatementClassByFirstWord) {
    struct Case {
        const char* sql;
        DbStmtKind kind;
    } cases[] = {
        {"select 1", DbStmtKind::Query},         {"SeLeCt * from t", DbStmtKind::Query},
        {"SELECT\t1", DbStmtKind::Procedure},     {"WITH a AS (SELECT 1) SELECT 1", DbStmtKind::Procedure},
        {"update t set a=1", DbStmtKind::NoResult}, {"insert into t values(1)", DbStmtKind::NoResult},
        {"drop table t", DbStmtKind::NoResult},   {"Alter table t", DbStmtKind::NoResult},
        {"use db", DbStmtKind::NoResult},          {"set names gbk", DbStmtKind::NoResult},
        {"exec sp 1", DbStmtKind::Procedure},      {"", DbStmtKind::Procedure},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyStatement(c.sql), c.kind) << c.sql;
}

// "exec" and "EXEC" are skipped, while "Exec" is taken as the name itself. A blank after a
// parameter ends the list, so "1 2" yields only "1", and ",," yields two empty ones.
TEST(DbParse, ProcedureCallNameAndParameters) {
    struct Case {
        const char* sql;
        const char* name;
        std::vector<std::string> params;
    } cases[] = {
        {"exec sp_get 1,'a,b', 'c'", "sp_get", {"1", "'a,b'", "'c'"}},
        {"Exec sp_get 1", "Exec", {"sp_get"}},
        {"exec sp_get 1 2", "sp_get", {"1"}},
        {"EXEC  sp_x", "sp_x", {}},
        {"sp_y 'it''s', 2", "sp_y", {"'it''s'", "2"}},
        {"exec sp ,,", "sp", {"", ""}},
    };
    for (const Case& c : cases) {
        DbProcCall call = ParseProcCall(c.sql);
        EXPECT_EQ(call.name, c.name) << c.sql;
        EXPECT_EQ(call.params, c.params) << c.sql;
    }
    EXPECT_EQ(ProcParamValue("'a,b'"), "a,b");
    EXPECT_EQ(ProcParamValue("'"), "");
    EXPECT_EQ(ProcParamValue("12"), "12");
}

TEST(DbParse, HostAndPort) {
    std::string host;
    int port = -1;
    ASSERT_TRUE(SplitHostPort("db.example", host, port, 2013));
    EXPECT_EQ(host, "db.example");
    EXPECT_EQ(port, 2013);
    ASSERT_TRUE(SplitHostPort("10.0.0.1:3000", host, port, 2013));
    EXPECT_EQ(host, "10.0.0.1");
    EXPECT_EQ(port, 3000);
    // The default port applies only without a colon; an empty port after one reads as 0.
    ASSERT_TRUE(SplitHostPort("h:", host, port, 2013));
    EXPECT_EQ(port, 0);
    EXPECT_FALSE(SplitHostPort(std::string(512, 'x'), host, port, 2013));
}

// One place of the room is kept for a terminator, so 4 leaves "abc". Copying also stops at a zero
// byte.
TEST(DbParse, CopiesAreCutToTheirBuffers) {
    std::string out;
    DbCopyCut(out, std::string(10000, 'a'));
    EXPECT_EQ(out.size(), kDbValueRoom - 1);
    DbCopyCut(out, std::string("ab\0cd", 5));
    EXPECT_EQ(out, "ab");
    DbCopyCut(out, "abcdef", 4);
    EXPECT_EQ(out, "abc");
}
