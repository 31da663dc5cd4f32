"""The save server's side of `unison` as docs/tags.md gives it, read against a run: the server below is made
from that entry alone. A slot the game saved goes up in seven parts with its time, the same file is not sent
again while it is unchanged, a wrong password's "NG" reaches "s.result", the server's copy comes down to a
player without the file, and that copy, written at that moment, goes up once more at the next exchange."""
import http.server
import os
import threading
import urllib.parse

from harness import check, finish, headless_env, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\nSAVEPATH=save\n"
PASSWORD = "s&cret word"


def multipart_parts(body, boundary):
    """The parts of a multipart/form-data body: (name, filename or None, bytes), in order."""
    parts = []
    for piece in body.split(b"--" + boundary)[1:]:
        if piece.startswith(b"--"):
            break
        head, _, data = piece[2:].partition(b"\r\n\r\n")
        disposition = head.split(b"\r\n")[0].decode()
        fields = dict(item.strip().partition("=")[::2] for item in disposition.split(";")[1:])
        filename = fields.get("filename")
        parts.append((fields["name"].strip('"'), filename.strip('"') if filename else None,
                      data[:-2] if data.endswith(b"\r\n") else data))
    return parts


class EntryServer(http.server.ThreadingHTTPServer):
    """Keeps one copy per game, player and file, with the time it came with."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), EntryHandler)
        self.copies = {}
        self.uploads = []
        self.requests = []
        threading.Thread(target=self.serve_forever, daemon=True).start()


class EntryHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        fields = {name: values[0] for name, values in query.items()}
        self.server.requests.append(fields.get("mode"))
        if fields.get("pass") != PASSWORD:
            return self.answer(200, b"NG,wrong password")
        key = (fields["appname"], fields["id"], fields["filename"])
        copy = self.server.copies.get(key)
        if fields["mode"] == "info":
            return self.answer(200, b"OK,%d" % (copy["time"] if copy else 0))
        if fields["mode"] == "down" and copy:
            return self.answer(200, copy["bytes"])
        return self.answer(404, b"no such copy")

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        kind, _, boundary = self.headers["Content-Type"].partition("; boundary=")
        parts = multipart_parts(body, boundary.encode())
        self.server.requests.append("up")
        self.server.uploads.append(parts)
        fields = {name: data.decode() for name, filename, data in parts if filename is None}
        if kind != "multipart/form-data" or fields.get("mode") != "up" or fields.get("pass") != PASSWORD:
            return self.answer(200, b"NG,refused")
        key = (fields["appname"], fields["id"], fields["filename"])
        self.server.copies[key] = {"time": int(fields["filetime"]), "bytes": parts[-1][2]}
        return self.answer(200, b"OK")


server = EntryServer()
url = f"http://127.0.0.1:{server.server_address[1]}/saves"


def unison(label, password=PASSWORD):
    return (f'[var name=s.result data=none]\n[unison file=sync/slot1.dat server="{url}" appname="my game" '
            f'id=p1 pass="{password}"]\n[debugprint data="$\'{label}: \' + s.result"]\n')


# Outside summer time the engine's file times are Unix times.
env = headless_env(TZ="UTC")
game = make_game({"system.ini": INI, "main.iet": "[save file=sync/slot1.dat]\n" + unison("up") +
                  unison("again") + unison("ng", "wrong") + "[exit]\n"})
local = os.path.join(game, "save", "sync", "slot1.dat")
code, out, err = run(["-game", game], timeout=120, env=env)
check(code == 0, f"the first run ends cleanly (got {code}, {err[-2000:]!r})")
saved = open(local, "rb").read()
check("up: none" in err and "again: none" in err, f"the exchanges succeed: {err[-2000:]!r}")
check("ng: wrong password" in err, f"the server's NG message reaches s.result: {err[-2000:]!r}")
check(server.requests == ["info", "up", "info", "info"],
      f"one upload, no second one while the file is unchanged: {server.requests}")
check(len(server.uploads) == 1 and [(name, filename) for name, filename, _ in server.uploads[0]] ==
      [("mode", None), ("appname", None), ("id", None), ("pass", None), ("filename", None),
       ("filetime", None), ("file", "sync/slot1.dat")], f"the seven parts in order: {server.uploads}")
copy = server.copies.get(("my game", "p1", "slot1.dat"))
check(copy is not None and copy["bytes"] == saved, "the slot's bytes went up under its bare name")
check(copy is not None and copy["time"] == int(os.stat(local).st_mtime), "with the file's time")

# A player without the file gets the server's copy; written now, it is newer than the copy's time and goes
# up again at the next exchange.
copy["time"] -= 100
os.remove(local)
server.requests.clear()
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write(unison("down") + unison("back") + "[exit]\n")
code, out, err = run(["-game", game], timeout=120, env=env)
check(code == 0, f"the second run ends cleanly (got {code}, {err[-2000:]!r})")
check("down: none" in err and "back: none" in err, f"the exchanges succeed: {err[-2000:]!r}")
check(open(local, "rb").read() == saved, "the server's copy came down")
check(server.requests == ["info", "down", "info", "up"], f"a download, then the copy goes up: {server.requests}")
check(server.copies[("my game", "p1", "slot1.dat")]["time"] == int(os.stat(local).st_mtime),
      "with the time it was written")
server.shutdown()
remove(game)
finish()
