"""Database benchmark, side by side in one run against a private MariaDB server:
  - rows per second of a 100k-row select read whole through each driver (a flow that runs the
    select and reads both fields of every row), against the same select by the `mariadb` client
    (MySQL, HbrDbApi) or unixODBC's `isql` (the ODBC drivers), printed as ratios;
  - statements per second of 64 flows through a pool of 4 handles, against the same flows each
    with its own connection.
usage: db_bench.py BUILD_DIR [ROWS] [SECONDS]"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness.db as fx  # noqa: E402

READ_FLOW = """h = -5
v = ""
n = 0
r = DbOpen(@TYPE@, "@NAME@", "@USER@", "@PASS@", "", h)
if (@READ@ == 1)
{
  r = DbExec(h, "SELECT id, name FROM @TABLE@")
  DbRows(h, n)
  i = 1
  while (i <= n)
  {
    DbGetField(h, 0, i, v)
    DbGetField(h, 1, i, v)
    i = i + 1
  }
}
Print("rows " + n + "\\n")
DbClose(h)
"""


def timed(args, **kw):
    t = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def flow_time(hbflow, folder, values):
    """Seconds of the select and reads: the flow's run less the run of the same flow that only opens."""
    best = None
    for read in (0, 1):
        text = READ_FLOW
        for k, v in dict(values, READ=read).items():
            text = text.replace("@%s@" % k, str(v))
        path = os.path.join(folder, "read%d.hbs" % read)
        open(path, "w").write(text)
        t = min(timed([hbflow, path], cwd=folder) for _ in range(2))
        if read == 0:
            base = t
        else:
            best = t - base
    return best


def main():
    build = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    hbflow = os.path.join(build, "bin", "hbflow")
    db_flows = os.path.join(build, "bin", "db_flows")
    tmp = tempfile.mkdtemp(prefix="hb-db-bench-")
    os.makedirs(os.path.join(tmp, "log"))
    db = fx.MariaDb(os.path.join(tmp, "maria"))
    os.makedirs(db.folder)
    db.setup()
    try:
        db.sql("CREATE TABLE hb_big (id int primary key, name varchar(40)) ENGINE=InnoDB;"
               "INSERT INTO hb_big SELECT seq, concat('name-', seq) FROM seq_1_to_%d" % rows, db=db.DB)
        lite = os.path.join(tmp, "lite.db")
        subprocess.run(["sqlite3", lite, "CREATE TABLE hb_big (id int, name varchar(40));"
                        "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < %d) "
                        "INSERT INTO hb_big SELECT x, 'name-' || x FROM s;" % rows], check=True)
        query = "SELECT id, name FROM hb_big"
        mariadb_ref = min(timed(["mariadb", "--no-defaults", "-N", "-B", "-h127.0.0.1", "-P%d" % db.port,
                                 "-u" + db.USER, "-p" + db.PASSWORD, db.DB, "-e", query]) for _ in range(2))
        sqlite_conn = fx.sqlite_odbc(lite)

        def isql(conn):
            return min(timed(["isql", "-b", "-k", conn], input=(query + "\n").encode()) for _ in range(2))

        cases = [
            ("ODBC MariaDB", dict(TYPE=4, NAME=db.odbc(), USER="", PASS="", TABLE="hb_big"), "isql", isql(db.odbc())),
            ("ODBC SQLite", dict(TYPE=4, NAME=sqlite_conn, USER="", PASS="", TABLE="hb_big"), "isql", isql(sqlite_conn)),
            ("MySQL", dict(TYPE=5, NAME="127.0.0.1:%d" % db.port, USER=db.USER, PASS=db.PASSWORD, TABLE="hbt.hb_big"),
             "mariadb", mariadb_ref),
            ("HbrDbApi", dict(TYPE=7, NAME="127.0.0.1:%d" % db.port, USER=db.USER, PASS=db.PASSWORD, TABLE="hbt.hb_big"),
             "mariadb", mariadb_ref),
        ]
        print("%-14s %12s %12s %10s  (select of %d rows read whole)" % ("driver", "ours rows/s", "ref rows/s",
                                                                        "ratio", rows))
        for name, values, refname, ref in cases:
            ours = flow_time(hbflow, tmp, values)
            print("%-14s %12.0f %12.0f %10.2f  (against %s)" % (name, rows / ours, rows / ref, ref / ours, refname))

        db.sql("CREATE TABLE hb_pool (id int primary key, line int) ENGINE=InnoDB", db=db.DB)
        script = os.path.join(tmp, "pool.hbs")
        open(script, "w").write(fx.fill("pool_flow.hbs", dict(TYPE=5, NAME="127.0.0.1:%d" % db.port, USER=db.USER,
                                                              PASS=db.PASSWORD, USE="USE hbt", COUNT=10000000)))
        rates = {}
        for label, maxconn in (("pool of 4", 4), ("own handles", 0)):
            db.sql("DELETE FROM hb_pool", db=db.DB)
            cfg = os.path.join(tmp, "HbTelRun.cfg")
            open(cfg, "w").write("DB_MAX_CONN=%d\n" % maxconn)
            subprocess.run([db_flows, script, "64", str(seconds), cfg], cwd=tmp, check=True,
                           stdout=subprocess.DEVNULL, timeout=seconds + 120)
            done = sum(int(fx.read_output(tmp, line).split()[1] or 0) for line in range(64)
                       if fx.read_output(tmp, line).startswith("done"))
            rates[label] = 2 * done / seconds
        print("64 flows, insert + select pairs: pool of 4 %.0f statements/s, own handles %.0f statements/s, "
              "ratio %.2f" % (rates["pool of 4"], rates["own handles"], rates["pool of 4"] / rates["own handles"]))
    finally:
        db.stop()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
