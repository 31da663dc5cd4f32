"""Start-up from pack archives: the engine finds its game in "root.pfs" (named by -game or found in the
game folder), reads "system.ini" and the boot script from it and from its companions, takes the index key
from -packkey, keeps to one instance when the settings ask, and reports a boot script it cannot read and a
damaged pack; a damaged pack beside a loose game is passed over with a warning."""
import os
import subprocess
import sys
import time

from harness import ENGINE, SOURCE, Running, check, finish, headless_env, make_game, remove, run

sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
import make_pack  # noqa: E402

INI = b"[WINDOWS]\nWIDTH=640\nHEIGHT=360\nCHARSET=UTF-8\n"
GAME = [("system.ini", INI), ("main.iet", b"[stop]\n"), ("data\\bg.txt", b"x")]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def stays_up(args, what, seconds=1.5):
    engine = Running(args)
    check(engine.alive_after(seconds), what + ": the engine keeps running")
    code, out, err = engine.terminate()
    check(code == 0, f"{what}: a requested end exits with 0 (got {code}, stderr: {err!r})")


# The pack named by -game, for every layout the engine reads.
folder = make_game({})
for version in (0, 1, 6, 8, 9):
    write(os.path.join(folder, "root.pfs"), make_pack.build_archive(GAME, version))
    stays_up(["-game", os.path.join(folder, "root.pfs")], f"pack version {version}")

# The game folder alone: "root.pfs" in it is the main archive.
stays_up(["-game", folder], "root.pfs found in the game folder")

# The sample game, packed by the tools script.
packed = make_game({})
subprocess.run([os.path.join(SOURCE, "tools", "pack-game"), os.path.join(packed, "root.pfs"),
                os.path.join(SOURCE, "examples", "demo")], check=True)
stays_up(["-game", os.path.join(packed, "root.pfs")], "the sample game from root.pfs")

# No boot script: the report names the archive, its companions, the folders and the script, which a
# companion's "system.ini" chose.
broken = make_game({})
write(os.path.join(broken, "root.pfs"), make_pack.build_archive([("system.ini", INI)], 6))
write(os.path.join(broken, "root.pfs.000"), make_pack.build_archive([("other.txt", b"-")], 0))
write(os.path.join(broken, "root.pfs.002"), make_pack.build_archive(
    [("system.ini", INI + b"BOOT=start.iet\n")], 8))
code, out, err = run(["-game", os.path.join(broken, "root.pfs")])
check(code == 1, f"a missing boot script ends start-up (got {code})")
expected = ("起動スクリプトの読み込みに失敗しました。\n\nパックファイルパス: " + broken + "/root.pfs <OK>\n"
            "パッチファイル状況: 0 2 \nホームディレクトリ: " + broken + "\nセーブディレクトリ: " + broken +
            "\n起動スクリプトパス: start.iet\n")
check(expected in err, f"the boot report: {err!r}")

# A pack scrambled with another index key needs -packkey; a malformed key is refused.
key = bytes(range(20))
keyed = make_game({})
write(os.path.join(keyed, "root.pfs"), make_pack.build_archive(GAME, 9, key))
code, out, err = run(["-game", keyed])
check(code == 1 and "is damaged" in err and "-packkey" in err,
      f"without the key the index cannot be read, and the report says so: {code} {err!r}")
stays_up(["-game", keyed, "-packkey", key.hex()], "the key from -packkey")
code, out, err = run(["-game", keyed, "-packkey", "12345"])
check(code == 1 and "-packkey" in err, f"a malformed key is reported: {code} {err!r}")

# A damaged pack ends the start-up with a report naming it and what is wrong, never with a silent end: one
# byte of an entry name set to zero (which also spoils the key that unscrambles every entry of a pack
# whose data is scrambled), a damaged header, a damaged companion.
def damaged(version, victim, at=1):
    data = bytearray(make_pack.build_archive(GAME, version))
    data[data.find(victim) + at] = 0
    return bytes(data)


cases = [
    ("a zero byte in the name of system.ini, data scrambled", {"root.pfs": damaged(8, b"system.ini")},
     "root.pfs is damaged: the index is damaged (an entry name holds a zero byte)"),
    ("a zero byte in the name of the boot script", {"root.pfs": damaged(6, b"main.iet")},
     "root.pfs is damaged: 1 entries skipped (damaged names holding a zero byte)"),
    ("a damaged header", {"root.pfs": b"pq" + make_pack.build_archive(GAME, 6)[2:]},
     "root.pfs is damaged: it is not a pack archive"),
    ("a damaged companion", {"root.pfs": make_pack.build_archive(GAME, 6),
                             "root.pfs.001": damaged(8, b"data", 0)},
     "root.pfs.001 is damaged: the index is damaged"),
]
for what, files, report in cases:
    game = make_game({})
    for name, data in files.items():
        write(os.path.join(game, name), data)
    code, out, err = run(["-game", game])
    check(code == 1 and "起動エラー" in err and report in err, f"{what}: {code} {err!r}")
    remove(game)


# An index that still reads but no longer matches the data: one byte of an entry name changed. Every entry's
# data decodes to noise (its key comes from the index), so the settings and the boot script do not read as
# text: the pack is damaged too, whether its index is scrambled or not.
def noise(version):
    data = bytearray(make_pack.build_archive(GAME, version))
    length = int.from_bytes(data[3:7], "little")
    plain = bytes(data[7:7 + length])
    if make_pack.index_scrambled(version):
        plain = make_pack._xor(plain, make_pack.DEFAULT_INDEX_KEY)
    data[7 + plain.find(b"bg.txt")] ^= 0x01
    return bytes(data)


for version in (8, 9):
    game = make_game({"root.pfs": noise(version)})
    code, out, err = run(["-game", game])
    check(code == 1 and "起動エラー" in err and "root.pfs is damaged: system.ini does not read as text" in err,
          f"a version {version} pack that decodes to noise is refused: {code} {err!r}")
    remove(game)

# A loose game with a stray or damaged "root.pfs" beside it runs the loose game, with one warning that names
# the file in the way. The same file given as the game (-game), or in a folder without the loose boot
# script, is still refused.
LOOSE_INI = "[WINDOWS]\nWIDTH=640\nHEIGHT=360\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n"
for what, pack in (("an empty root.pfs", b""), ("a root.pfs that holds text", b"not a pack"),
                   ("a damaged root.pfs", damaged(8, b"system.ini")),
                   ("a root.pfs of noise whose settings the game lacks", noise(9))):
    files = {"main.iet": "[lua]\nio.stderr:write('loosegame\\n') io.stderr:flush()\n[/lua]\n[stop]\n",
             "root.pfs": pack}
    if "lacks" not in what:
        files["system.ini"] = LOOSE_INI
    game = make_game(files)
    engine = Running(["-game", game])
    log = engine.read_log_until("loosegame")
    code, out, err = engine.terminate()
    log += err
    check("loosegame" in log and code == 0, f"{what}: the loose game runs ({code}, {log[-1000:]!r})")
    check(log.count(f"The pack archive {game}/root.pfs is damaged") == 1 and "runs without it" in log,
          f"{what}: one warning names the file in the way: {log[-1000:]!r}")
    code, out, err = run(["-game", os.path.join(game, "root.pfs")])
    check(code == 1 and "起動エラー" in err and "root.pfs is damaged" in err,
          f"{what}: the pack given as the game is refused: {code} {err!r}")
    remove(game)

# One instance at a time: a second start ends at once and silently.
single = make_game({})
lock_name = "velmora-acceptance-%d" % os.getpid()
write(os.path.join(single, "root.pfs"), make_pack.build_archive(
    [("system.ini", INI + b"PREVENT_MULTIPLE_PROCESS=" + lock_name.encode() + b"\n"), ("main.iet", b"[stop]\n")], 8))
first = Running(["-game", single])
check(first.alive_after(1.5), "the first instance runs")
started = time.monotonic()
code, out, err = run(["-game", single])
check(code == 0 and time.monotonic() - started < 10, f"the second instance ends at once with 0: {code}")
check("起動エラー" not in err, f"the second instance shows nothing: {err!r}")
code, out, err = first.terminate()
check(code == 0, f"the first instance ends cleanly: {code} {err!r}")
stays_up(["-game", single], "a new instance once the first has ended", 1.0)

for f in (folder, packed, broken, keyed, single):
    remove(f)
finish()
