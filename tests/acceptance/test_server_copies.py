"""What a save server and an answer bring into the player's files, on the real engine: a server's copy of
another kind (the game's own system.dat for slot1.dat) is refused with its reason in "s.result" and the slot
stays; a slot the engine wrote comes down through the player's link and the link stays, also where the link
leads out of the save folder to a slot kept in a synchronised folder; an answer whose
framing reads two ways (a length and chunked coding) fails "httpget" and leaves its file as it was."""
import os
import shutil
import socket
import tempfile
import threading

from harness import check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\nSAVEPATH=save\n"


class SaveServer:
    """Answers the information request with a time far ahead, the download with the copy that its path
    names, and any other request with the answer that its path names."""

    def __init__(self, copies, answers):
        self.copies = copies
        self.answers = answers
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
            path = request.split(b" ")[1].decode()
            name = path.split("?")[0].strip("/")
            if "mode=info" in path:
                body = b"OK,2147483647"
                reply = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
            elif "mode=down" in path:
                body = self.copies[name]
                reply = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
            else:
                reply = self.answers[name]
            try:
                connection.sendall(reply)
            except OSError:
                pass

    def close(self):
        self.listener.close()


# The game's own files: two slots, "saveg.dat" and "system.dat".
game = make_game({"system.ini": INI, "main.iet": "[var name=g.a data=1]\n[var name=s.volume data=50]\n"
                                                 "[save file=slot1.dat]\n[var name=f.later data=1]\n"
                                                 "[save file=slot2.dat]\n[exit]\n"})
save = os.path.join(game, "save")
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the first run ends cleanly (got {code}, {err[-2000:]!r})")
slot = open(os.path.join(save, "slot1.dat"), "rb").read()
later = open(os.path.join(save, "slot2.dat"), "rb").read()
system = open(os.path.join(save, "system.dat"), "rb").read()

# The player keeps slot.dat in a synchronised folder, linked into the save folder.
os.makedirs(os.path.join(save, "cloud"))
linked = os.path.join(save, "cloud", "slot.dat")
with open(linked, "wb") as f:
    f.write(slot)
os.symlink(linked, os.path.join(save, "slot.dat"))
# And u.dat in a synchronised folder outside the save folder.
synchronised = tempfile.mkdtemp(prefix="velmora_synchronised_")
far = os.path.join(synchronised, "u.dat")
with open(far, "wb") as f:
    f.write(slot)
os.symlink(far, os.path.join(save, "u.dat"))
with open(os.path.join(save, "dl.txt"), "w") as f:
    f.write("the old file")

chunked = b"5\r\nhello\r\n0\r\n\r\n"
server = SaveServer({"other-kind": system, "slot": later},
                    {"framing": b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                chunked})
url = f"http://127.0.0.1:{server.port}"
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write(f'[unison file=slot1.dat server="{url}/other-kind" appname=a id=b pass=c]\n'
            '[debugprint data="$\'kind: \' + s.result"]\n'
            '[var name=s.result data=none]\n'
            f'[unison file=slot.dat server="{url}/slot" appname=a id=b pass=c]\n'
            '[debugprint data="$\'link: \' + s.result"]\n'
            f'[unison file=u.dat server="{url}/slot" appname=a id=b pass=c]\n'
            '[debugprint data="$\'far: \' + s.result"]\n'
            f'[httpget url="{url}/framing" filename=save/dl.txt varname_code=t.code varname_data=t.data]\n'
            '[debugprint data="$\'framing: \' + t.code + \' \' + t.data"]\n'
            '[exit]\n')
code, out, err = run(["-game", game], timeout=120)
server.close()
check(code == 0, f"the second run ends cleanly (got {code}, {err[-2000:]!r})")
check("kind: ダウンロード中にサーバが不正な応答を返しました（種類の違うセーブデータです）" in err,
      f"a copy of another kind is refused, with why: {err[-2000:]!r}")
check(open(os.path.join(save, "slot1.dat"), "rb").read() == slot, "the player's slot stays as it was")
check("link: none" in err, f"the linked slot's copy comes down: {err[-2000:]!r}")
check(os.path.islink(os.path.join(save, "slot.dat")), "the player's link stays")
check(later != slot and open(linked, "rb").read() == later, "the copy went through the link")
check("far: none" in err, f"the copy of a slot linked out of the save folder comes down: {err[-2000:]!r}")
check(os.path.islink(os.path.join(save, "u.dat")) and open(far, "rb").read() == later,
      "the copy went through the link out of the save folder, which stays")
check("framing: -3 サーバからの受信に失敗しました (334,0)" in err,
      f"an answer with a length and chunked coding fails: {err[-2000:]!r}")
check(open(os.path.join(save, "dl.txt")).read() == "the old file", "the download's file stays as it was")
remove(game)
shutil.rmtree(synchronised, ignore_errors=True)
finish()
