"""A save-server download that a request to end cuts short: the engine ends within its grace, and the
temporary file the download was writing, which a killed process cannot remove, is removed by the next
start at once, however young it is. Neither run replaces the local copy."""
import os
import socket
import threading
import time

from harness import Running, check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"


class EndlessDownloadServer:
    """Answers the information request with a time far ahead, and the download with a long body of which
    it sends a first part and then nothing more until it is closed."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = connection.recv(4096)
            if not chunk:
                return
            request += chunk
        try:
            if b"mode=info" in request:
                body = b"OK,2147483647"
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            else:
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + b"d" * 65536)
        except OSError:
            pass

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".slot.dat.") and name.endswith(".tmp")]


server = EndlessDownloadServer()
game = make_game({"system.ini": INI, "save/slot.dat": "local copy",
                  "main.iet": f'[unison file=slot.dat server="http://127.0.0.1:{server.port}/save" '
                              'appname=a id=b pass=c]\n[stop]\n'})
save = os.path.join(game, "save")
engine = Running(["-game", game])
check(engine.catches_end_requests(), "the engine takes the desktop's end requests")
deadline = time.monotonic() + 120
while not temporaries(save) and engine.process.poll() is None and time.monotonic() < deadline:
    time.sleep(0.05)
cut = temporaries(save)
check(bool(cut), "the download writes its temporary file")
code, out, err = engine.terminate(timeout=60)
check(code is not None, f"the engine ends on the request (log: {err[-2000:]!r})")
server.close()
check(open(os.path.join(save, "slot.dat")).read() == "local copy", "the cut download replaces nothing")

with open(os.path.join(game, "main.iet"), "w") as f:
    f.write("[exit]\n")
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the next run ends cleanly (got {code}, {err[-2000:]!r})")
check(not temporaries(save), f"the next start removed the temporary file {cut!r}: {temporaries(save)!r}")
check(open(os.path.join(save, "slot.dat")).read() == "local copy", "the local copy is still there")
remove(game)
finish()
