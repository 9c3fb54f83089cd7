"""Test fixture of the database e2e runs: a private MariaDB server (its own data folder, socket
and loopback port in a temporary folder), flows filled from templates and run by hbflow."""
import glob
import os
import signal
import socket
import subprocess
import time

from .ports import free_tcp_port
from .result import CI  # noqa: F401

# The database tests' flow templates.
HERE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "db")


class MariaDb:
    USER, PASSWORD, DB = "hb", "hbpw", "hbt"

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.sock = os.path.join(folder, "mysqld.sock")
        # The server's own folder for temporary tables: their names repeat across servers run side
        # by side, so a shared /tmp lets one server remove another's (an install then fails).
        self.tmp = os.path.join(folder, "tmp")
        self.port = free_tcp_port()
        self.proc = None

    def install(self):
        os.makedirs(self.tmp, exist_ok=True)
        args = ["mariadb-install-db", "--no-defaults", "--datadir=" + self.data, "--tmpdir=" + self.tmp,
                "--skip-test-db", "--auth-root-authentication-method=normal"]
        if os.geteuid() == 0:
            args.append("--user=root")
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def start(self):
        args = ["mariadbd", "--no-defaults", "--datadir=" + self.data, "--tmpdir=" + self.tmp, "--socket=" + self.sock,
                "--port=%d" % self.port, "--bind-address=127.0.0.1", "--skip-log-bin",
                "--innodb-buffer-pool-size=16M", "--innodb-flush-log-at-trx-commit=2",
                "--innodb-lock-wait-timeout=20", "--max-connections=300",
                "--pid-file=" + os.path.join(self.folder, "mysqld.pid"),
                "--log-error=" + os.path.join(self.folder, "mysqld.err")]
        if os.geteuid() == 0:
            args.append("--user=root")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("mariadbd exited: " + open(os.path.join(self.folder, "mysqld.err")).read()[-2000:])
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    break
            except OSError:
                time.sleep(0.1)
        else:
            raise RuntimeError("mariadbd did not start")

    def setup(self):
        self.install()
        self.start()
        self.sql("CREATE DATABASE IF NOT EXISTS %s; CREATE USER IF NOT EXISTS '%s'@'127.0.0.1' IDENTIFIED BY '%s';"
                 " GRANT ALL ON *.* TO '%s'@'127.0.0.1';" % (self.DB, self.USER, self.PASSWORD, self.USER), root=True)

    def sql(self, text, root=False, db=None):
        args = ["mariadb", "--no-defaults", "-N", "-B"]
        if root:
            args += ["-S", self.sock, "-uroot"]
        else:
            args += ["-h127.0.0.1", "-P%d" % self.port, "-u" + self.USER, "-p" + self.PASSWORD]
        if db:
            args.append(db)
        r = subprocess.run(args + ["-e", text], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("mariadb: " + r.stderr)
        return r.stdout

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=30)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.kill()

    def odbc(self):
        lib = (glob.glob("/usr/lib/*/odbc/libmaodbc.so") + ["libmaodbc.so"])[0]
        return "DRIVER=%s;SERVER=127.0.0.1;PORT=%d;DATABASE=%s;UID=%s;PWD=%s" % (
            lib, self.port, self.DB, self.USER, self.PASSWORD)


def sqlite_odbc(path):
    lib = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") + ["libsqlite3odbc.so"])[0]
    return "DRIVER=%s;Database=%s;SyncPragma=OFF" % (lib, path)


def fill(template, values):
    text = open(os.path.join(HERE, template)).read() if not template.startswith("/") else open(template).read()
    for k, v in values.items():
        text = text.replace("@%s@" % k, str(v))
    return text


def run_flow(hbflow, folder, script_text, line=0, cfg=None, timeout=120, env=None, wait=True):
    """Writes the script into folder and runs it there; returns the printed text (or the process)."""
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(folder, "log"), exist_ok=True)
    path = os.path.join(folder, "flow%d.hbs" % line)
    with open(path, "w") as f:
        f.write(script_text)
    args = [hbflow]
    if cfg:
        cfg_path = os.path.join(folder, "HbTelRun.cfg")
        with open(cfg_path, "w") as f:
            f.write(cfg)
        args += ["--cfg", cfg_path]
    args += [path, str(line)]
    out_path = os.path.join(folder, "_stdout%d.txt" % line)
    if os.path.exists(out_path):
        os.remove(out_path)
    proc = subprocess.Popen(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=dict(os.environ, **(env or {})))
    if not wait:
        return proc
    out, _ = proc.communicate(timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError("hbflow failed (%d): %s" % (proc.returncode, out.decode(errors="replace")))
    return read_output(folder, line)


def read_output(folder, line=0):
    path = os.path.join(folder, "_stdout%d.txt" % line)
    return open(path, "rb").read().decode("gbk", errors="replace") if os.path.exists(path) else ""
