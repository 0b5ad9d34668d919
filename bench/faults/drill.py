#!/usr/bin/env python3
"""Fault drill of `kestro serve`, on 127.0.0.1 only, as an operator meets the faults.

    bench/faults/drill.py path/to/kestro [pg-restart] [wal] [shm] [removed]

Each drill makes a fresh installation in a temporary folder (`kestro init`), serves it on a free
port, causes one fault and counts what the pages answered before, during and after it:

  pg-restart  PostgreSQL on a private cluster of the drill's own (initdb in the temporary folder,
              a free port, stopped at the end): light traffic on the sign-in page, then
              `pg_ctl stop -m immediate` and start; the first page view after PostgreSQL accepts
              connections again, and every one after it, must work.
  wal         the -wal file made immutable for three console saves, then writable again: every
              save after that must work.
  shm         the same with the -shm file: the saves during the fault fail, the server keeps
              serving, every save after it works.
  removed     the database file removed while serving: no save reports success, no database is
              made again, every page answers 503 with the connection-failure text.

A console save is the forbidden-word list's (`?action=savechanggui1`), made after a real sign-in:
the drill reads the sign-in code off the code image. The immutable flag needs root (chattr).
Prints one line per drill and exits non-zero when a drill's requirement failed. Bounded: a few
hundred requests and about a minute in all.
"""
import http.client
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

PG_BIN = "/usr/lib/postgresql/15/bin"
CONNECTION_FAILURE = "连接SqlServer数据库出错".encode("gb2312")
SAVED = "信息已经修改成功".encode("gb2312")
SIGN_IN_FORM = "[后台登陆口]".encode("gb2312")

# The code image's 5x7 digit glyphs, one row per byte, bit 4 the leftmost column.
GLYPHS = [
    (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def png_pixels(data):
    """The RGB pixels of an 8-bit RGB PNG, as rows of (r, g, b)."""
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b, c = prev[x], prev[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, 3)])
        prev = line
    return rows


def read_code(png):
    """The four digits of a sign-in code image, by matching the glyphs where they are drawn."""
    rows = png_pixels(png)
    height, width = len(rows), len(rows[0])
    dark = [[max(p) <= 125 for p in row] for row in rows]
    code = ""
    for i in range(4):
        best = (-1e9, "?")
        for d, glyph in enumerate(GLYPHS):
            for dx in (-1, 0, 1):
                for dy in range(-3, 4):
                    ox, oy, score = 6 + i * 14 + dx, 5 + dy, 0
                    for r in range(7):
                        for col in range(5):
                            on = glyph[r] & (0x10 >> col)
                            for py in (oy + 2 * r, oy + 2 * r + 1):
                                for px in (ox + 2 * col, ox + 2 * col + 1):
                                    if 0 <= px < width and 0 <= py < height and dark[py][px]:
                                        score += 1 if on else -1
                    best = max(best, (score, str(d)))
        code += best[1]
    return code


class Client:
    """One visitor with a session cookie."""

    def __init__(self, port):
        self.port, self.cookie = port, None

    def request(self, method, path, body=None, referer=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {}
        if self.cookie:
            headers["Cookie"] = self.cookie
        if referer:
            headers["Referer"] = "http://127.0.0.1:%d%s" % (self.port, referer)
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        try:
            conn.request(method, path, body=body, headers=headers)
            r = conn.getresponse()
            data = r.read()
        except OSError:
            return 0, b""
        finally:
            conn.close()
        cookie = r.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";")[0]
        return r.status, data

    def sign_in(self, user, password):
        for _ in range(5):
            status, png = self.request("GET", "/Manage/CODE.ASP")
            if status != 200:
                continue
            form = urllib.parse.urlencode({"a": user, "b": password, "coder": read_code(png)})
            status, _ = self.request("POST", "/Manage/index.asp?action=check", form,
                                     "/Manage/index.asp")
            if status == 302:
                return True
        return False

    def save(self, words):
        """A console save of the forbidden-word list: (status, saved)."""
        status, body = self.request("POST", "/Manage/main.asp?action=savechanggui1",
                                    urllib.parse.urlencode({"badwords": words}),
                                    "/Manage/main.asp?action=changgui1")
        return status, SAVED in body


class Installation:
    """A fresh installation in a temporary folder, served by `kestro serve`."""

    def __init__(self, kestro, work):
        self.kestro, self.work = kestro, work
        self.conf = os.path.join(work, "kestro.conf")
        out = subprocess.run([kestro, "init", "--config", self.conf], check=True,
                             capture_output=True, text=True).stdout
        m = re.search(r"administrator user (\S+), password (\S+)", out)
        self.user, self.password = m.group(1), m.group(2)
        self.db = os.path.join(work, "data", "kestro.db")
        self.port, self.process = free_port(), None

    def set(self, key, value):
        text = open(self.conf).read()
        text = re.sub(r"(?m)^%s = .*$" % key, "%s = %s" % (key, value), text)
        open(self.conf, "w").write(text)

    def serve(self):
        self.out = open(os.path.join(self.work, "serve.out"), "w")
        self.err = open(os.path.join(self.work, "serve.err"), "w")
        self.process = subprocess.Popen([self.kestro, "serve", "--config", self.conf, "--port",
                                         str(self.port)], stdout=self.out, stderr=self.err)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("kestro serve did not start")

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.process and self.alive():
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=20)
        return self.process.returncode if self.process else None

    def stderr_text(self):
        self.err.flush()
        return open(os.path.join(self.work, "serve.err")).read()


def chattr(flag, path):
    return subprocess.run(["chattr", flag, path], capture_output=True).returncode == 0


def sign_in_view(client):
    status, body = client.request("GET", "/Manage/index.asp")
    return status == 200 and SIGN_IN_FORM in body, status


def drill_pg_restart(kestro, work):
    data, port = os.path.join(work, "pg"), free_port()
    os.makedirs(data)
    shutil.chown(work, "postgres")
    shutil.chown(data, "postgres")
    pw = os.path.join(work, "pgpw")
    open(pw, "w").write("kestro\n")
    shutil.chown(pw, "postgres")

    def pg_ctl(*args):
        return subprocess.run(["runuser", "-u", "postgres", "--", PG_BIN + "/pg_ctl", "-D",
                               data + "/db", "-o", "-p %d -k %s -c listen_addresses=127.0.0.1"
                               % (port, data), "-l", data + "/log"] + list(args),
                              capture_output=True, text=True)

    subprocess.run(["runuser", "-u", "postgres", "--", PG_BIN + "/initdb", "-D", data + "/db",
                    "-A", "md5", "--pwfile=" + pw, "-U", "kestro", "-E", "UTF8",
                    "--locale=C.UTF-8"], check=True, capture_output=True)
    try:
        pg_ctl("-w", "start")
        env = dict(os.environ, PGPASSWORD="kestro")
        psql = ["psql", "-X", "-q", "-h", "127.0.0.1", "-p", str(port), "-U", "kestro"]
        subprocess.run(psql + ["-d", "postgres", "-c", "create database kestro"], check=True,
                       env=env, capture_output=True)
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        subprocess.run(psql + ["-d", "kestro", "-v", "ON_ERROR_STOP=1", "-1", "-f",
                               root + "/db/postgresql.sql", "-f", root + "/db/config-row.sql"],
                       check=True, env=env, capture_output=True)
        site = Installation(kestro, work)
        for key, value in (("odbc_driver", "PostgreSQL ANSI"), ("db_host", "127.0.0.1"),
                           ("db_port", str(port)), ("db_name", "kestro"),
                           ("db_login", "kestro"), ("db_password", "kestro")):
            site.set(key, value)
        site.serve()
        try:
            client = Client(site.port)
            # A few views at once, so the pool holds several connections when the server goes.
            import concurrent.futures
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                warm = list(pool.map(lambda _: sign_in_view(Client(site.port))[0], range(32)))
            before = sum(sign_in_view(client)[0] for _ in range(10))
            pg_ctl("-m", "immediate", "stop")
            down = [sign_in_view(client)[1] for _ in range(5)]
            pg_ctl("-w", "start")  # returns once PostgreSQL accepts connections
            after = []
            for _ in range(40):
                after.append(sign_in_view(client)[0])
                time.sleep(0.1)
            notices = [l for l in site.stderr_text().splitlines() if "503" in l]
            ok = all(warm) and before == 10 and after[0] and all(after) and site.alive()
            print("pg-restart: before %d/10 ok; while stopped %s; after start: first view %s, "
                  "%d/%d ok; notices %d; %s" % (before, down, "ok" if after[0] else "FAILED",
                                                sum(after), len(after), len(notices),
                                                "PASS" if ok else "FAIL"))
            for line in notices:
                print("  stderr: " + line)
            return ok
        finally:
            site.stop()
    finally:
        pg_ctl("-m", "fast", "stop")


def drill_file_fault(kestro, work, suffix):
    site = Installation(kestro, work)
    site.serve()
    target = site.db + suffix
    try:
        client = Client(site.port)
        if not client.sign_in(site.user, site.password):
            print("%s: cannot sign in; FAIL" % suffix)
            return False
        first = client.save("a|b")
        if not chattr("+i", target):
            print("%s: chattr +i failed (needs root and a file system that keeps the flag); "
                  "SKIP" % suffix)
            return True
        try:
            during = [client.save("c|d") for _ in range(3)]
            views = [client.request("GET", "/Post.asp")[0] for _ in range(3)]
        finally:
            chattr("-i", target)
        after = [client.save("e|%d" % i) for i in range(20)]
        saved = sum(s for _, s in after)
        ok = first[1] and saved == 20 and site.alive()
        print("%s: first save %s; during the fault saves %s, page views %s; after it %d/20 saves "
              "ok; server %s; %s" % (
                  suffix, "ok" if first[1] else "FAILED",
                  ["saved" if s else "status %d, not saved" % st for st, s in during], views,
                  saved, "alive" if site.alive() else "ENDED (%s)" % site.process.returncode,
                  "PASS" if ok else "FAIL"))
        return ok
    finally:
        site.stop()


def drill_removed(kestro, work):
    site = Installation(kestro, work)
    site.serve()
    try:
        client = Client(site.port)
        if not client.sign_in(site.user, site.password):
            print("removed: cannot sign in; FAIL")
            return False
        first = client.save("a|b")
        os.remove(site.db)
        saves = [client.save("lost|%d" % i) for i in range(3)]
        views = [client.request("GET", "/Post.asp") for _ in range(64)]
        failure = sum(st == 503 and CONNECTION_FAILURE in body for st, body in views)
        remade = os.path.exists(site.db)
        ok = first[1] and not any(s for _, s in saves) and failure == 64 and not remade
        print("removed: first save %s; after removal saves %s; %d/64 views answered 503 with the "
              "connection-failure text; database %s; %s" % (
                  "ok" if first[1] else "FAILED",
                  ["status %d, %s" % (st, "REPORTED SAVED" if s else "not saved")
                   for st, s in saves], failure,
                  "MADE AGAIN" if remade else "not made again", "PASS" if ok else "FAIL"))
        return ok
    finally:
        site.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    kestro = os.path.abspath(sys.argv[1])
    drills = sys.argv[2:] or ["pg-restart", "wal", "shm", "removed"]
    ok = True
    for name in drills:
        work = tempfile.mkdtemp(prefix="kestro-drill-")
        try:
            if name == "pg-restart":
                ok &= drill_pg_restart(kestro, work)
            elif name in ("wal", "shm"):
                ok &= drill_file_fault(kestro, work, "-" + name)
            elif name == "removed":
                ok &= drill_removed(kestro, work)
            else:
                print("unknown drill " + name)
                ok = False
        finally:
            subprocess.run(["chattr", "-R", "-i", work], capture_output=True)
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
