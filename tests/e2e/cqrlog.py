"""CQRLOG 2.5.2 (Debian's) as a WinKeyer host: its own MariaDB, its settings, its windows.

CQRLOG keeps the settings of a log in its database (one INI text in
cqrlog001.cqrlog_config, copied to a file while it runs and deleted at exit)
and starts a MariaDB server of its own on its data directory, on
127.0.0.1:64000, a port it has no setting for. So it runs here in a network
namespace of its own (no other run meets that port) and a PID namespace of
its own (its mysqld ends with it). Its home is made once per test class by a
first run (CQRLOG creates its databases and Log 001 itself), and copied for
each CQRLOG started; the settings are written into the copy's database by a
MariaDB server of the test's own on a socket, before CQRLOG starts.

As root, mysqld starts only with `user=root` in the configuration CQRLOG
hands it (database/mysql.cnf, which CQRLOG writes only when it is missing).
"""

import os
import shutil
import signal
import subprocess
import tempfile

from harness import read_log, require, terminate, wait_until

TOOLS = ("cqrlog", "mariadb", "unshare", "ip", "xdotool")
MARIADBD = "/usr/sbin/mariadbd"  # mariadb-server-core, which cqrlog depends on

# CQRLOG's own mysql.cnf, cut to what it needs here, with user=root.
MYSQL_CNF = """[mysqld]
user=root
character_set_server=utf8
collation_server=utf8_bin
default_storage_engine=innodb
innodb_buffer_pool_size=16M
innodb_file_per_table=1
innodb_flush_log_at_trx_commit=2
innodb_log_file_size=8M
log_error=mysql.err
lower_case_table_names=1
max_allowed_packet=32M
skip_grant_tables
skip_name_resolve
"""

CHANGELOG = "^Changelog$"
NEW_QSO = "^New QSO"
CW_TYPE = "^CW type$"


def windows(display, name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    return out.split()


def press(display, window, key):
    """Gives the window the keyboard and presses key, as an operator does."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key], check=True,
                   env=dict(os.environ, DISPLAY=display), timeout=30)


class Database:
    """A MariaDB server of the test's own on CQRLOG's data directory, on a socket only."""

    def __init__(self, home):
        if not os.access(MARIADBD, os.X_OK):
            raise AssertionError(f"required tool not found: {MARIADBD} (mariadb-server-core; scripts/install-deps)")
        self.datadir = os.path.join(home, ".config", "cqrlog", "database")
        self.socket = os.path.join(tempfile.mkdtemp(prefix="zor-mariadb-"), "sock")
        self.proc = subprocess.Popen(
            [MARIADBD, f"--defaults-file={self.datadir}/mysql.cnf", f"--datadir={self.datadir}",
             f"--socket={self.socket}", "--skip-networking", "--pid-file=" + self.socket + ".pid"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self._up, timeout=60, what="MariaDB on CQRLOG's data directory")

    def _up(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"mariadbd ended with {self.proc.returncode}: {self._log()}")
        return subprocess.run(["mariadb", "-S", self.socket, "-e", "select 1"], capture_output=True).returncode == 0

    def _log(self):
        try:
            with open(os.path.join(self.datadir, "mysql.err")) as f:
                return f.read()[-2000:]
        except OSError:
            return "(no mysql.err)"

    def query(self, sql):
        out = subprocess.run(["mariadb", "-S", self.socket, "-N", "-B", "--raw", "-e", sql], capture_output=True,
                             text=True)
        if out.returncode != 0:
            raise AssertionError(f"mariadb: {out.stderr}")
        return out.stdout

    def stop(self):
        subprocess.run(["mariadb", "-S", self.socket, "-e", "shutdown"], capture_output=True, timeout=60)
        try:
            self.proc.wait(60)
        finally:
            terminate(self.proc)
            shutil.rmtree(os.path.dirname(self.socket), ignore_errors=True)


def quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def set_ini(text, settings):
    """The INI text with each {section: {key: value}} of settings put in (replaced or added)."""
    lines = text.splitlines()
    for section, values in settings.items():
        header = f"[{section}]"
        if header not in lines:
            lines += ["", header]
        start = lines.index(header) + 1
        end = start
        while end < len(lines) and not lines[end].startswith("["):
            end += 1
        body = [line for line in lines[start:end] if line.split("=", 1)[0] not in values]
        body = [line for line in body if line.strip()] + [f"{key}={value}" for key, value in values.items()] + [""]
        lines[start:end] = body
    return "\n".join(lines) + "\n"


class Cqrlog:
    """One CQRLOG run under an X server, in namespaces of its own; stop() ends it and its mysqld."""

    def __init__(self, display, home, wrap=()):
        require(*TOOLS)
        if os.geteuid() != 0:
            raise AssertionError("CQRLOG's fixed database port needs a network namespace of its own: run as root")
        self.display = display
        self.home = home
        self.wrap = list(wrap)  # a command that runs it (the modem-line stand-in)
        self.proc = None

    def start(self):
        self.output = open(os.path.join(self.home, "cqrlog.out"), "w+")
        namespaces = ["unshare", "--net", "--pid", "--fork", "--kill-child", "--",
                      "sh", "-c", 'ip link set lo up && exec "$@"', "sh"]
        env = dict(os.environ, HOME=self.home, DISPLAY=self.display)
        env.pop("LD_PRELOAD", None)
        # A session of its own: stop() ends every process of it at once.
        self.proc = subprocess.Popen(self.wrap + namespaces + ["cqrlog", "--debug=1"], env=env, cwd=self.home,
                                     stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        return self

    def window(self, name, timeout=120):
        def found():
            if self.proc.poll() is not None:
                raise AssertionError(f"CQRLOG ended with {self.proc.returncode}: {self.output_text()[-3000:]}")
            ids = windows(self.display, name)
            return ids[0] if ids else None

        try:
            return wait_until(found, timeout=timeout, step=0.2, what=f"CQRLOG's window {name}")
        except AssertionError as e:
            raise AssertionError(f"{e}; CQRLOG said: {self.output_text()[-3000:]}") from None

    def press(self, window, key):
        press(self.display, window, key)

    def output_text(self):
        return read_log(self.output)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(30)
        if getattr(self, "output", None):
            self.output.close()


def first_run(display, parent=None):
    """A HOME (in parent) in which CQRLOG has made its databases and Log 001 and has ended, as after its first run."""
    home = tempfile.mkdtemp(prefix="zor-cqrlog-", dir=parent)
    config = os.path.join(home, ".config", "cqrlog")
    os.makedirs(os.path.join(config, "database"))
    with open(os.path.join(config, "database", "mysql.cnf"), "w") as f:
        f.write(MYSQL_CNF)
    # "Save data to local machine", and open the last log at start: the
    # answers an operator gives CQRLOG's first questions.
    with open(os.path.join(config, "cqrlog_login.cfg"), "w") as f:
        f.write("[Login]\nSaveToLocal=1\nAutoOpen=1\nLastLog=1\n")
    cqrlog = Cqrlog(display, home)
    try:
        cqrlog.start()
        changelog = cqrlog.window(CHANGELOG, timeout=300)  # the databases are made first
        cqrlog.press(changelog, "Return")
        main = cqrlog.window(NEW_QSO)
        cqrlog.press(main, "ctrl+q")
        cqrlog.proc.wait(120)
    except BaseException:
        cqrlog.stop()
        shutil.rmtree(home, ignore_errors=True)
        raise
    cqrlog.stop()
    return home


def configured_copy(home, settings):
    """A copy of a first-run HOME with settings ({section: {key: value}}) in Log 001's settings."""
    copy = tempfile.mkdtemp(prefix="zor-cqrlog-")
    shutil.copytree(home, copy, dirs_exist_ok=True, symlinks=True)
    datadir = os.path.join(copy, ".config", "cqrlog", "database")
    for name in os.listdir(datadir):
        if name.endswith(".pid"):  # CQRLOG would kill that process at start
            os.unlink(os.path.join(datadir, name))
    db = Database(copy)
    try:
        text = db.query("select config_file from cqrlog001.cqrlog_config")
        db.query(f"update cqrlog001.cqrlog_config set config_file={quote(set_ini(text, settings))}")
    finally:
        db.stop()
    return copy


def winkeyer_settings(port, speed, macros, call):
    """CQRLOG's settings for a WinKeyer on port: Preferences, CW interface, and the CW type window at start.

    CQRLOG 2.5.2 opens its keyer when a rig under its control connects, or
    at start with "Do not reset keyer when switch radios" (NoReset) ticked:
    there is no rig here.
    """
    cw = {"Type1": "1", "wk_port1": port, "wk_speed": str(speed), "NoReset": "1"}
    cw.update(macros)
    return {"CW": cw, "Station": {"Call": call}, "Window": {"CWType": "1"}}
