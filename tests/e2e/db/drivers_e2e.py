"""One fixture flow (create, 1,000 inserts, select by name and index, update, procedure, map,
close) on every SQL driver: the printed text must be the same everywhere."""
import os
import sys
import tempfile

import harness.db as fx
from harness import end


def main():
    hbflow = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="hb-db-e2e-")
    db = fx.MariaDb(os.path.join(tmp, "maria"))
    os.makedirs(db.folder)
    outputs = {}
    try:
        db.setup()
        mysql_proc = ("CREATE PROCEDURE hb_city(IN c VARCHAR(20), IN lim INT) SELECT id, name FROM hb_t1 "
                      "WHERE city = c AND id <= lim ORDER BY id")
        runs = {
            "odbc-mariadb": dict(TYPE=4, NAME=db.odbc(), USER="", PASS="", LOG="odbc", USE="USE hbt",
                                 PROCDEF=mysql_proc, PROCCALL="exec hb_city 'c3', 30"),
            "odbc-sqlite": dict(TYPE=4, NAME=fx.sqlite_odbc(os.path.join(tmp, "lite.db")), USER="", PASS="",
                                LOG="odbc", USE="", PROCDEF="", PROCCALL=""),
        }
        extra = os.environ.get("HB_DB_DRIVERS", "mysql,hbr").split(",")
        if "mysql" in extra:
            runs["mysql"] = dict(TYPE=5, NAME="127.0.0.1:%d" % db.port, USER=db.USER, PASS=db.PASSWORD,
                                 LOG="mysql", USE="USE hbt", PROCDEF=mysql_proc, PROCCALL="CALL hb_city('c3', 30)")
        if "hbr" in extra:
            runs["hbrdbapi"] = dict(TYPE=7, NAME="127.0.0.1:%d" % db.port, USER=db.USER, PASS=db.PASSWORD,
                                    LOG="hbr", USE="USE hbt", PROCDEF=mysql_proc, PROCCALL="CALL hb_city('c3', 30)")
        for name, values in runs.items():
            folder = os.path.join(tmp, name)
            outputs[name] = fx.run_flow(hbflow, folder, fx.fill("fixture_flow.hbs", values))
            print("== %s\n%s" % (name, outputs[name]))
    finally:
        db.stop()
    ref = outputs["odbc-mariadb"]
    checks = ["open 0", "inserted, bad 0", "select 1 rows 6", "1: n1 3 11", "6: n6 18 11", "missing column [] 1",
              "missing row [] 1", "update 1", "count 1000 total 1501510", "procedure 1 rows 4 second n10",
              "map 3", "\"city\":\"c2\"", "empty map 0 0", "close 0", "close again 0"]
    bad = [c for c in checks if c not in ref]
    for name, out in outputs.items():
        if out != ref:
            bad.append("%s differs from odbc-mariadb" % name)
    return end(bad, tmp, "%d drivers print the same" % len(outputs))


if __name__ == "__main__":
    sys.exit(main())
