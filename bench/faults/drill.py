#!/usr/bin/env python3
"""Fault drill of `kestro serve`, on 127.0.0.1 only, as an operator meets the faults.

    bench/faults/drill.py path/to/kestro [pg-restart] [wal] [shm] [removed] [disk-full]
                                          [stop-upload]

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
  disk-full   an installation on a 16 MB tmpfs of the drill's own (root only; unmounted at the
              end): publish two 100 KB slideshow pictures, fill the disk, publish three 300 KB
              pictures. No success may be reported; the pictures and both scripts must stay byte
              for byte, no empty or temporary file may be left or served; the error-log line the
              full disk refused must reach standard error; once room is made, a publish works.
  stop-upload SIGTERM one second into a slow 1 MB slideshow upload (about three seconds in all):
              the upload must finish, be answered and be saved, and the server exit 0.

A console save is the forbidden-word list's (`?action=savechanggui1`), made after a real sign-in:
the drill reads the sign-in code off the code image. The immutable flag needs root (chattr).
Prints one line per drill and exits non-zero when a drill's requirement failed. Bounded: a few
hundred requests and about a minute in all.
"""
import contextlib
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
PUBLISHED = "恭喜，幻灯片已经重新设置成功！".encode("gb2312")
NOT_SAVED = "图片保存失败".encode("gb2312")
SLIDESHOW_FORM = "/Manage/main.asp?action=huandengpian"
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
    """The RGB pixels of a non-interlaced PNG (RGB, or palette of 1 to 8 bits), as rows of
    (r, g, b)."""
    pos, idat, palette = 8, b"", []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 3 if color == 2 else 1
    bits = depth * channels
    stride, step = (width * bits + 7) // 8, max(1, bits // 8)
    raw, rows, prev = zlib.decompress(idat), [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b, c = prev[x], prev[x - step] if x >= step else 0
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
        if color == 2:
            rows.append([tuple(line[i:i + 3]) for i in range(0, width * 3, 3)])
        else:
            per_byte = 8 // depth
            indexes = [(line[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & ((1 << depth) - 1)
                       for i in range(width)]
            rows.append([palette[i] for i in indexes])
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

    def publish_body(self, pictures):
        """A home-page slideshow upload of `pictures` (bytes each): (content type, body)."""
        boundary = "----drill%d" % os.getpid()
        parts = [("upcount", None, str(len(pictures)).encode())]
        for i, picture in enumerate(pictures, 1):
            parts += [("file%d" % i, "p%d.jpg" % i, picture), ("url%d" % i, None, b"/")]
        body = b""
        for name, file_name, value in parts:
            body += b"--" + boundary.encode() + b"\r\n"
            disposition = 'Content-Disposition: form-data; name="%s"' % name
            if file_name:
                disposition += '; filename="%s"\r\nContent-Type: image/jpeg' % file_name
            body += disposition.encode() + b"\r\n\r\n" + value + b"\r\n"
        body += b"--" + boundary.encode() + b"--\r\n"
        return "multipart/form-data; boundary=" + boundary, body

    def publish(self, pictures):
        """Publishes the home-page slideshow: (status, answer)."""
        content_type, body = self.publish_body(pictures)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("POST", "/Manage/main.asp?action=dohdp", body=body, headers={
                "Cookie": self.cookie or "", "Content-Type": content_type,
                "Referer": "http://127.0.0.1:%d%s" % (self.port, SLIDESHOW_FORM)})
            r = conn.getresponse()
            return r.status, r.read()
        except OSError as e:
            return 0, str(e).encode()
        finally:
            conn.close()

    def save(self, words):
        """A console save of the forbidden-word list: (status, saved)."""
        status, body = self.request("POST", "/Manage/main.asp?action=savechanggui1",
                                    urllib.parse.urlencode({"badwords": words}),
                                    "/Manage/main.asp?action=changgui1")
        return status, SAVED in body


class Installation:
    """A fresh installation in a temporary folder, served by `kestro serve`."""

    def __init__(self, kestro, work, logs=None):
        # `logs` holds what the server writes on its standard output and error: beside the
        # installation unless named.
        self.kestro, self.work, self.logs = kestro, work, logs or work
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
        self.out = open(os.path.join(self.logs, "serve.out"), "w")
        self.err = open(os.path.join(self.logs, "serve.err"), "w")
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
        return open(os.path.join(self.logs, "serve.err")).read()


def chattr(flag, path):
    return subprocess.run(["chattr", flag, path], capture_output=True).returncode == 0


@contextlib.contextmanager
def signed_in(kestro, work, name, logs=None):
    """A fresh installation served and its administrator signed in, as (site, client); the
    client is None, and the drill's line says so, when the sign-in failed. Stops the server at
    the end."""
    site = Installation(kestro, work, logs)
    site.serve()
    try:
        client = Client(site.port)
        if not client.sign_in(site.user, site.password):
            print("%s: cannot sign in; FAIL" % name)
            client = None
        yield site, client
    finally:
        site.stop()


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
    with signed_in(kestro, work, suffix) as (site, client):
        if not client:
            return False
        target = site.db + suffix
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


def drill_removed(kestro, work):
    with signed_in(kestro, work, "removed") as (site, client):
        if not client:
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


def slideshow_files(site):
    """Every file of the slideshow folders, hidden ones too, with its bytes."""
    files = {}
    for folder in ("UpPic", "images", "bbs/images"):
        path = os.path.join(site, folder)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            if name.startswith(".") or name.startswith("Index_") or name == "0.js":
                with open(os.path.join(path, name), "rb") as f:
                    files[folder + "/" + name] = f.read()
    return files


def fill(folder):
    """Writes a file in `folder` until the disk is full."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        block = b"f" * 65536
        try:
            while True:
                f.write(block)
        except OSError:
            pass
        for size in (4096, 512, 1):
            try:
                while True:
                    f.write(block[:size])
            except OSError:
                pass


def drill_disk_full(kestro, work):
    if os.geteuid() != 0:
        print("disk-full: mounting a 16 MB tmpfs needs root; SKIP")
        return True
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", disk],
                      capture_output=True).returncode != 0:
        print("disk-full: a tmpfs cannot be mounted here; SKIP")
        return True
    try:
        with signed_in(kestro, disk, "disk-full", logs=work) as (site, client):
            if not client:
                return False
            site_folder = os.path.join(disk, "site")
            first = client.publish([os.urandom(100 * 1024) for _ in range(2)])
            before = slideshow_files(site_folder)
            served_before = {name: client.request("GET", "/" + name) for name in before
                             if not os.path.basename(name).startswith(".")}
            fill(disk)
            free = shutil.disk_usage(disk).free
            status, answer = client.publish([os.urandom(300 * 1024) for _ in range(3)])
            after = slideshow_files(site_folder)
            changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
            # The site's own empty hidden files (.gitkeep) were there before.
            empty = sorted(n for n, data in after.items() if not data and before.get(n) != data)
            hidden = sorted(n for n in after
                            if os.path.basename(n).startswith(".") and n not in before)
            published = [n for n in before if not os.path.basename(n).startswith(".")]
            served = {name: client.request("GET", "/" + name) for name in published}
            served_same = all(served[n] == served_before[n] and served[n][0] == 200
                              for n in published)
            unserved = {name: client.request("GET", "/" + name)[0]
                        for name in ("UpPic/Index_03.jpg", "UpPic/.Index_01.jpg.new-1")}
            refused = [l for l in site.stderr_text().splitlines()
                       if "error log" in l and "No space left on device" in l]
            os.remove(os.path.join(disk, "filler"))
            again = client.publish([os.urandom(300 * 1024) for _ in range(3)])
            ok = (PUBLISHED in first[1] and PUBLISHED not in answer and NOT_SAVED in answer
                  and not changed and not empty and not hidden and served_same
                  and all(st == 404 for st in unserved.values()) and refused
                  and PUBLISHED in again[1] and site.alive())
            message = re.search(rb"alert\('([^']*)'\)", answer)
            print("disk-full: two 100 KB pictures %s; disk filled (%d bytes free); three 300 KB "
                  "pictures: status %d, %s; files changed %s, new empty %s, new hidden %s; "
                  "the %d published files served as before: %s; Index_03.jpg and a hidden name: %s; "
                  "error-log lines on standard error: %d; after room was made: %s; %s" % (
                      "published" if PUBLISHED in first[1] else "NOT PUBLISHED", free, status,
                      "REPORTED SUCCESS" if PUBLISHED in answer else "alert '%s'" % (
                          message.group(1).decode("gb2312") if message else "none"),
                      changed or "none", empty or "none", hidden or "none", len(published),
                      "yes" if served_same else "NO", list(unserved.values()), len(refused),
                      "published" if PUBLISHED in again[1] else "NOT PUBLISHED",
                      "PASS" if ok else "FAIL"))
            for line in refused[:1]:
                print("  stderr: " + line)
            return ok
    finally:
        if subprocess.run(["umount", disk], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", disk], capture_output=True)


def drill_stop_upload(kestro, work):
    with signed_in(kestro, work, "stop-upload") as (site, client):
        if not client:
            return False
        picture = os.urandom(1000 * 1024)
        content_type, body = client.publish_body([picture])
        head = ("POST /Manage/main.asp?action=dohdp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                "Cookie: %s\r\nReferer: http://127.0.0.1:%d%s\r\nContent-Type: %s\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n" % (
                    site.port, client.cookie, site.port, SLIDESHOW_FORM, content_type,
                    len(body))).encode()
        sock = socket.create_connection(("127.0.0.1", site.port), timeout=30)
        start, sent, signalled, broken = time.monotonic(), 0, None, None
        try:
            sock.sendall(head)
            step = len(body) // 32  # 32 pieces, 0.1 s apart
            while sent < len(body):
                if signalled is None and time.monotonic() - start >= 1.0:
                    site.process.send_signal(signal.SIGTERM)
                    signalled = time.monotonic() - start
                    try:
                        socket.create_connection(("127.0.0.1", site.port), timeout=1).close()
                        accepting = "accepted"
                    except OSError:
                        accepting = "refused"
                sock.sendall(body[sent:sent + step])
                sent = min(len(body), sent + step)
                time.sleep(0.1)
        except OSError as e:
            broken = "%s after %.2f s, %d of %d bytes sent" % (
                e.__class__.__name__, time.monotonic() - start, sent, len(body))
        answer = b""
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                answer += data
        except OSError:
            pass
        sock.close()
        status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/") else 0
        saved_path = os.path.join(work, "site", "UpPic", "Index_01.jpg")
        saved = os.path.exists(saved_path) and open(saved_path, "rb").read() == picture
        try:
            code = site.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = "still running after 30 s"
        exited = time.monotonic() - start - (signalled or 0)
        ok = not broken and status == 200 and PUBLISHED in answer and saved and code == 0
        print("stop-upload: SIGTERM %.2f s into a %d-byte upload; new connection after it %s; "
              "upload %s; answer status %d%s; picture %s; server exit %s, gone by %.2f s after "
              "the signal; %s" % (
                  signalled or -1, len(body), accepting if signalled else "-",
                  "BROKEN (%s)" % broken if broken else "sent whole", status,
                  ", success alert" if PUBLISHED in answer else ", NO SUCCESS ALERT",
                  "saved whole" if saved else "NOT SAVED", code, exited,
                  "PASS" if ok else "FAIL"))
        return ok


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    kestro = os.path.abspath(sys.argv[1])
    drills = sys.argv[2:] or ["pg-restart", "wal", "shm", "removed", "disk-full", "stop-upload"]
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
            elif name == "disk-full":
                ok &= drill_disk_full(kestro, work)
            elif name == "stop-upload":
                ok &= drill_stop_upload(kestro, work)
            else:
                print("unknown drill " + name)
                ok = False
        finally:
            subprocess.run(["chattr", "-R", "-i", work], capture_output=True)
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
