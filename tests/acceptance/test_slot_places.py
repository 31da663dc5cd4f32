"""A slot is this game's before it is the player's, on the real engine: a slot another game saved in a script
this game does not have, and one whose place lies past the end of this game's main.iet (a longer version of
it), are refused at "load" with why, and the script goes on after each load to its own "exit"; a save server's
copy of the other game's slot does not replace the player's slot, and "s.result" says why."""
import os
import shutil
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"


def slot_of(files, name):
    """Runs a game of these files, which saves the slot name and exits; returns the slot's bytes."""
    folder = make_game(dict(files, **{"system.ini": INI}))
    code, _, err = run(["-game", folder], timeout=120)
    check(code == 0, f"the game that saves {name} ends cleanly (got {code}, {err[-2000:]!r})")
    with open(os.path.join(folder, "save", name), "rb") as f:
        data = f.read()
    remove(folder)
    return data


other = slot_of({"main.iet": "[jump file=deep.iet]\n", "deep.iet": "[save file=other.dat]\n[exit]\n"}, "other.dat")
longer = slot_of({"main.iet": "[var name=f.n data=1]\n" * 30 + "[save file=long.dat]\n[exit]\n"}, "long.dat")


class CopyServer(BaseHTTPRequestHandler):
    """A save server whose copy is newer than any local file: the other game's slot."""

    def do_GET(self):
        body = b"OK,2147483647" if "mode=info" in self.path else other
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), CopyServer)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/save"

game = make_game({"system.ini": INI,
                  "main.iet": "[var name=f.mine data=kept]\n"
                              "[load file=other.dat]\n"
                              "[debugprint data=\"$'after other: ' + f.mine\"]\n"
                              "[load file=long.dat]\n"
                              "[debugprint data=\"$'after long: ' + f.mine\"]\n"
                              "[var name=s.result data=none]\n"
                              f"[unison file=synced.dat server=\"{url}\" appname=a id=b pass=c]\n"
                              "[debugprint data=\"$'sync: ' + s.result\"]\n"
                              "[exit]\n",
                  "save/other.dat": other, "save/long.dat": longer, "save/synced.dat": longer})
code, _, err = run(["-game", game], timeout=120)
server.shutdown()
refused = "セーブデータを読み込めませんでした（"
check(refused + "再開位置のスクリプトがこのゲームにありません script:deep.iet） file:other.dat" in err,
      f"another game's slot is refused with why: {err[-2000:]!r}")
check("after other: kept" in err, f"the script goes on after that load, as it was: {err[-2000:]!r}")
check(refused + "再開位置がスクリプトの外にあります script:main.iet index:31） file:long.dat" in err,
      f"a slot past the end of main.iet is refused with why: {err[-2000:]!r}")
check("after long: kept" in err, f"the script goes on after that load too: {err[-2000:]!r}")
check("sync: サーバのデータはこのゲームのセーブデータではないため、置き換えませんでした（"
      "再開位置のスクリプトがこのゲームにありません script:deep.iet）" in err,
      f"the server's copy of another game's slot is refused, with why in s.result: {err[-2000:]!r}")
check(open(os.path.join(game, "save", "synced.dat"), "rb").read() == longer, "the player's slot stays as it was")
check("ロードデータの自己修復" not in err, f"no load runs on at a place it cannot have: {err[-2000:]!r}")
check(code == 0, f"the game ends by its own exit (got {code})")
remove(game)
finish()
