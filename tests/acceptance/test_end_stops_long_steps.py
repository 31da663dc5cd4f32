"""A request to end (SIGTERM) that comes while the engine works through a long step driven by outside input
stops that step where it is, and the orderly end follows within a few seconds with every file written:

- "unison" against a save server that drips its answer, a byte every half second;
- the restore of a slot of 60 full-HD layers, of one picture or of 60 different ones;
- a jump into a script of millions of lines;
- a Lua function that saves 150 different slots of 300 KB, each save a long call into the engine.

A desktop session or a service manager kills a few seconds after its request: the end must not wait for
such a step to finish. The frames' scripts say when the step begins, and the signal goes then."""
import os
import struct
import zlib

from dripping_server import DrippingServer
from harness import FILL_LUA, Running, check, finish, make_game, remove, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# From the request to the end of the process, the orderly end included.
END_WITHIN = 3.0
LAYERS = 60
# The mark goes out from the Lua call that then starts the step, so the request surely comes during it.
LUA = ("[lua]\nfunction mark(text) io.stderr:write(text .. '\\n') io.stderr:flush() end\n"
       "function startLoad(self) mark('loadingmark') self:tag{'load', file = 'slot.dat'} end\n"
       "function startJump(self) mark('jumpingmark') self:tag{'jump', file = 'huge.iet'} end\n[/lua]\n")


def full_hd_png(seed):
    """A 1920 x 1080 RGBA picture of its own for each seed: a gradient whose rows are shifted copies of one."""
    width, height = 1920, 1080
    pattern = bytes((i * 7 + seed * 31) & 255 for i in range(width * 4 * 2))
    rows = bytearray()
    for y in range(height):
        start = (y * 12 + seed * 4) % (width * 4)
        rows += b"\x00" + pattern[start:start + width * 4]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 1))
            + chunk(b"IEND", b""))


def ends_in_order(name, engine, save, files, contains=None):
    """Sends the request and checks the end: in time, in order, every file whole. Returns the standard error
    that came after the request."""
    code, err, took = engine.request_end()
    print(f"{name}: ended {took:.2f} s after the request")
    check(code == 0, f"{name}: the step stops and the orderly end follows (exit {code}, {err[-800:]!r})")
    check(took <= END_WITHIN, f"{name}: the end comes within {END_WITHIN} s of the request ({took:.2f} s)")
    for file in files:
        check(whole_save(os.path.join(save, file)), f"{name}: {file} is written whole")
    if contains is not None:
        data = open(os.path.join(save, "autosave.dat"), "rb").read() if os.path.exists(
            os.path.join(save, "autosave.dat")) else b""
        payload = zlib.decompress(data[12:]) if whole_save(os.path.join(save, "autosave.dat")) else b""
        check(contains in payload, f"{name}: the autosave keeps the whole slot ({contains!r})")
    leftovers = [f for f in os.listdir(save) if f.endswith(".tmp")] if os.path.isdir(save) else []
    check(not leftovers, f"{name}: no temporary file is left: {leftovers}")
    return err


# unison against a server that drips its answer.
server = DrippingServer()
game = make_game({"system.ini": INI,
                  "main.iet": "[autosave allow=1]\n[var name=g.flag data=7]\n[debugprint data=syncingmark]\n"
                              f"[unison file=slot.dat server=\"http://127.0.0.1:{server.port}/save\" appname=a "
                              "id=b pass=c]\n[debugprint data=synced]\n[stop]\n"})
save = os.path.join(game, "save")
engine = Running(["-game", game])
log = engine.read_log_until("syncingmark", 120)
check("syncingmark" in log and server.requested.wait(120),
      f"unison: the exchange with the dripping server began ({log[-2000:]!r})")
ends_in_order("unison", engine, save, ("autosave.dat", "saveg.dat", "system.dat"))
server.close()
remove(game)

# The restore of a slot of 60 full-HD layers (filled with a colour, or showing 60 different pictures): the
# first run makes them and saves, the second loads.
for name, pictures in (("a restore of 60 full-HD layers", 0), ("a restore of 60 different full-HD pictures",
                                                                 LAYERS)):
    files = {"system.ini": INI}
    for n in range(pictures):
        files[f"pic{n}.png"] = full_hd_png(n)
    layers = "".join(f"[lyc id=L{n} file=pic{n}.png]\n" if pictures else
                     f"[lyc id=L{n} width=1920 height=1080 color=FF{n * 4:02X}8040]\n" for n in range(LAYERS))
    files["main.iet"] = (LUA + "[autosave allow=1]\n[if estimate=$g.built==1]\n"
                         "[calllua function=startLoad]\n[stop]\n[/if]\n" + layers +
                         "[var name=g.built data=1]\n[save file=slot.dat]\n[debugprint data=builtmark]\n[stop]\n")
    game = make_game(files)
    save = os.path.join(game, "save")
    builder = Running(["-game", game])
    log = builder.read_log_until("builtmark", 300)
    check("builtmark" in log, f"{name}: the slot was made ({log[-2000:]!r})")
    code, _, err = builder.terminate(120)
    check(code == 0 and whole_save(os.path.join(save, "slot.dat")), f"{name}: the slot is saved ({err[-500:]!r})")
    engine = Running(["-game", game])
    log = engine.read_log_until("loadingmark", 120)
    check("loadingmark" in log, f"{name}: the load began ({log[-2000:]!r})")
    ends_in_order(name, engine, save, ("autosave.dat", "saveg.dat", "system.dat"), contains=b"L%d" % (LAYERS - 1))
    remove(game)

# A jump into a script of millions of lines.
LINES = 2000000
game = make_game({"system.ini": INI,
                  "main.iet": LUA + "[autosave allow=1]\n[var name=g.flag data=7]\n"
                                    "[calllua function=startJump]\n[stop]\n",
                  "huge.iet": "[var name=x data=1]\n" * LINES + "[debugprint data=arrived]\n[stop]\n"})
save = os.path.join(game, "save")
engine = Running(["-game", game])
log = engine.read_log_until("jumpingmark", 120)
check("jumpingmark" in log, f"a huge script: the jump began ({log[-2000:]!r})")
ends_in_order("a jump into a huge script", engine, save, ("autosave.dat", "saveg.dat", "system.dat"))
remove(game)

# A Lua function that saves 150 different slots of 300 KB: few instructions run between its saves, so the
# game's Lua stops at its next call into the engine, and the script's next tag does not run.
SLOTS = 150
game = make_game({"system.ini": INI,
                  "main.iet": "[lua]\n" + FILL_LUA + "function saveAll(self)\n"
                              "  io.stderr:write('savingmark\\n') io.stderr:flush()\n"
                              f"  for i = 1, {SLOTS} do self:tag{{'save', file = 'slot' .. i .. '.dat'}} end\n"
                              "end\n[/lua]\n[autosave allow=1]\n[calllua function=fill prefix=p]\n"
                              "[calllua function=saveAll]\n[debugprint data=nexttag]\n[stop]\n"})
save = os.path.join(game, "save")
engine = Running(["-game", game])
log = engine.read_log_until("savingmark", 120)
check("savingmark" in log, f"a Lua loop of saves: the loop began ({log[-2000:]!r})")
err = log + ends_in_order("a Lua loop of saves", engine, save, ("autosave.dat", "saveg.dat", "system.dat"))
slots = [f for f in os.listdir(save) if f.startswith("slot")]
check(len(slots) < SLOTS, f"a Lua loop of saves: the loop stops before its end ({len(slots)} slots written)")
check("the game is asked to end" in err and "nexttag" not in err,
      f"a Lua loop of saves: its Lua stops and the script's next tag does not run ({err[-1500:]!r})")
remove(game)

finish()
