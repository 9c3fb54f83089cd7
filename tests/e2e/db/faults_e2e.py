"""Faults against a private MariaDB server:
  restart   the server is killed and restarted while flows (ODBC, MySQL, HbrDbApi) pause in a
            loop: the next statement reconnects once and succeeds; no row is lost or written twice
  deadlock  two flows call procedures that lock two rows in opposite orders: the deadlock's
            loser is retried once through ODBC, and both updates land exactly once
  pool      64 flows share 4 pooled handles for a bounded time (60 s; 10 s with CI=true): every
            statement succeeds and reads back its own row, and no handle is left or busy"""
import os
import subprocess
import sys
import tempfile
import time

import harness.db as fx
from harness import end


def restart(hbflow, db, tmp, bad):
    db.sql("CREATE TABLE hb_restart (id int)", db=db.DB)
    pause = 5 if fx.CI else 8
    runs = {
        "odbc": (dict(TYPE=4, NAME=db.odbc(), USER="", PASS="", LOG="odbc"), "log/sqlapp.log"),
        "mysql": (dict(TYPE=5, NAME="127.0.0.1:%d" % db.port, USER=db.USER, PASS=db.PASSWORD, LOG="mysql"),
                  "mysql.log"),
        "hbr": (dict(TYPE=7, NAME="127.0.0.1:%d" % db.port, USER=db.USER, PASS=db.PASSWORD, LOG="hbr"),
                "hbr.log"),
    }
    for name, (values, logfile) in runs.items():
        db.sql("DELETE FROM hb_restart", db=db.DB)
        folder = os.path.join(tmp, "restart-" + name)
        values = dict(values, PAUSE=pause)
        proc = fx.run_flow(hbflow, folder, fx.fill("restart_flow.hbs", values), wait=False)
        t0 = time.time()
        while "pause" not in fx.read_output(folder):
            if proc.poll() is not None or time.time() - t0 > 30:
                bad.append("%s: flow never paused: %s" % (name, fx.read_output(folder)))
                proc.kill()
                break
            time.sleep(0.05)
        else:
            paused = time.time()
            db.kill()
            db.start()
            if time.time() - paused > pause - 1:
                bad.append("%s: the restart took longer than the pause" % name)
            proc.communicate(timeout=60)
            out = fx.read_output(folder)
            rows = db.sql("SELECT count(*), count(DISTINCT id), min(id), max(id) FROM hb_restart", db=db.DB).split()
            log = open(os.path.join(folder, logfile), "rb").read().decode("gbk", "replace")
            reconnects = log.count("Reconnecting...") + log.count("重连step1...")
            print("%s: %s rows %s reconnects %d" % (name, out.replace("\n", " | "), rows, reconnects))
            if "bad 0" not in out:
                bad.append("%s: failed statements: %s" % (name, out))
            if rows != ["40", "40", "1", "40"]:
                bad.append("%s: rows %r" % (name, rows))
            if reconnects != 1:
                bad.append("%s: %d reconnects" % (name, reconnects))


def deadlock(hbflow, db, tmp, bad):
    db.sql("CREATE TABLE hb_lock (id int primary key, n int) ENGINE=InnoDB; INSERT INTO hb_lock VALUES (1, 0), (2, 0);",
           db=db.DB)
    for name, first, second in (("hb_ab", 1, 2), ("hb_ba", 2, 1)):
        db.sql("DELIMITER //\nCREATE PROCEDURE %s() BEGIN START TRANSACTION; UPDATE hb_lock SET n = n + 1 WHERE id = %d;"
               " DO SLEEP(1); UPDATE hb_lock SET n = n + 1 WHERE id = %d; COMMIT; END//" % (name, first, second),
               db=db.DB)
    procs = []
    for name in ("hb_ab", "hb_ba"):
        folder = os.path.join(tmp, "deadlock-" + name)
        procs.append((folder, fx.run_flow(hbflow, folder, fx.fill("deadlock_flow.hbs", dict(NAME=db.odbc(), PROC=name)),
                                          wait=False)))
    logs = ""
    for folder, p in procs:
        p.communicate(timeout=60)
        out = fx.read_output(folder)
        logs += open(os.path.join(folder, "log/sqlapp.log"), "rb").read().decode("gbk", "replace")
        print("deadlock flow:", out.strip())
        if "call 0" not in out:
            bad.append("deadlock: a call failed: " + out)
    counts = db.sql("SELECT n FROM hb_lock ORDER BY id", db=db.DB).split()
    print("deadlock: counters", counts, "deadlock lines", logs.count("40001"))
    if counts != ["2", "2"]:
        bad.append("deadlock: counters %r" % counts)
    if logs.count("40001") != 1:
        bad.append("deadlock: %d deadlock reports in the logs" % logs.count("40001"))


def pool(db_flows, db, tmp, bad):
    db.sql("CREATE TABLE hb_pool (id int primary key, line int) ENGINE=InnoDB", db=db.DB)
    seconds = 10 if fx.CI else 60
    folder = os.path.join(tmp, "pool")
    os.makedirs(os.path.join(folder, "log"))
    script = os.path.join(folder, "pool.hbs")
    open(script, "w").write(fx.fill("pool_flow.hbs", dict(TYPE=5, NAME="127.0.0.1:%d" % db.port, USER=db.USER,
                                                          PASS=db.PASSWORD, USE="USE hbt", COUNT=1000000)))
    cfg = os.path.join(folder, "HbTelRun.cfg")
    open(cfg, "w").write("DB_MAX_CONN=4\n")
    r = subprocess.run([db_flows, script, "64", str(seconds), cfg], cwd=folder, capture_output=True, text=True,
                       timeout=seconds + 120)
    print(r.stdout, r.stderr[-2000:])
    total = 0
    for line in range(64):
        out = fx.read_output(folder, line)
        parts = out.split()
        if len(parts) < 4 or parts[0] != "done" or parts[3] != "0":
            bad.append("pool: line %d printed %r" % (line, out))
        else:
            total += int(parts[1])
    rows = int(db.sql("SELECT count(*) FROM hb_pool", db=db.DB).split()[0])
    conns = db.sql("SELECT count(*) FROM information_schema.processlist WHERE user = '%s'" % db.USER).split()[0]
    print("pool: %d statements pairs in %d s (%.0f per second), %d rows, %s connections at the end" % (
        total, seconds, 2 * total / seconds, rows, conns))
    if "pool handles=0 queued=0 busy=0" not in r.stdout:
        bad.append("pool: state at the end: " + r.stdout)
    if rows < total or rows > total + 64:
        bad.append("pool: %d rows for %d loops" % (rows, total))


def main():
    mode, hbflow = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="hb-db-faults-")
    db = fx.MariaDb(os.path.join(tmp, "maria"))
    os.makedirs(db.folder)
    bad = []
    try:
        db.setup()
        if mode == "restart":
            restart(hbflow, db, tmp, bad)
        elif mode == "deadlock":
            deadlock(hbflow, db, tmp, bad)
        elif mode == "pool":
            pool(sys.argv[3], db, tmp, bad)
    finally:
        db.stop()
    return end(bad, tmp)


if __name__ == "__main__":
    sys.exit(main())
