"""The SQL Server driver (FreeTDS's DB-Library) against the python3 TDS responder: a refused
login, a login, a query whose rows must be those the responder sent (cross-checked with
FreeTDS's own tsql), a failed statement, and the shared log."""
import os
import subprocess
import sys
import tempfile
import time

import harness.db as fx
from harness import end


def main():
    hbflow = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="hb-tds-e2e-")
    port_file = os.path.join(tmp, "port")
    env = dict(os.environ, TDSVER="7.4")
    responder = subprocess.Popen([sys.executable, os.path.join(fx.HERE, "tds_responder.py"), port_file])
    bad = []
    try:
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read():
                break
            time.sleep(0.05)
        port = int(open(port_file).read())
        server = "127.0.0.1:%d" % port
        out = fx.run_flow(hbflow, tmp, fx.fill("tds_flow.hbs", {"SERVER": server, "PASS": "wrong"}),
                          env={"TDSVER": "7.4"})
        print(out)
        for want in ["wrong password -2 -2", "open 0", "use 0", "select 3 rows 3", "1:1[Alice][1][Paris]",
                     "2:1[Bob][2][]", "3:1[Carol][3][Oslo]", "row 4 0 []", "bad table -2", "map 1 {"]:
            if want not in out.splitlines():
                bad.append("flow: missing " + want)
        log = open(os.path.join(tmp, "tdsapp.log"), encoding="latin-1").read()
        for want in ["] HbAppServer Started.", "Login failed for user 'hbuser'.", "] --> [select id, name, city from people]",
                     "] 'select * from nosuch' Err!", "] HbAppServer Closed."]:
            if want not in log:
                bad.append("log: missing " + want)
        if "--> [select * from nosuch]" in log:
            bad.append("log: trace still on after DbSetDebug(h, 0)")
        # The same rows through tsql.
        t = subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(port), "-U", "hbuser", "-P", "hbpw"],
                           input="select id, name, city from people\ngo\nexit\n", capture_output=True, text=True,
                           env=env, timeout=30)
        rows = [l.split("\t") for l in t.stdout.splitlines() if l[:1].isdigit() and "\t" in l and ">" not in l]
        if rows != [["1", "Alice", "Paris"], ["2", "Bob", "NULL"], ["3", "Carol", "Oslo"]]:
            bad.append("tsql rows %r" % rows)
    finally:
        responder.kill()
        responder.wait()
    return end(bad, tmp)


if __name__ == "__main__":
    sys.exit(main())
