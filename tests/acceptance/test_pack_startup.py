"""Start-up from pack archives: the engine finds its game in "root.pfs" (named by -game or found in the
game folder), reads "system.ini" and the boot script from it and from its companions, takes the index key
from -packkey, keeps to one instance when the settings ask, and reports a boot script it cannot read and a
damaged pack (a companion too, and one whose files decode to noise), while every real pack runs whatever
its text files' encoding; a damaged pack beside a loose game is passed over with a warning."""
import os
import struct
import subprocess
import sys
import time

from harness import ENGINE, SOURCE, Running, check, finish, headless_env, make_game, remove, run

sys.path.insert(0, os.path.join(SOURCE, "tools"))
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

# Real games' packs run, whatever their text files look like beyond plain text in the game's encoding: a
# compiled boot script, UTF-8 where the settings name no encoding or carry a byte-order mark, UTF-16
# settings, padding and bytes appended. Each boot script says that it ran; the game is then asked to end.
RAN = b"[lua]\nio.stderr:write('packgame ran\\n') io.stderr:flush()\n[/lua]\n[stop]\n"
PLAIN_INI = b"[WINDOWS]\nWIDTH=640\nHEIGHT=360\n"


def compiled(records):
    """A script in the compiled form: "VSB", a byte, a zero byte, then block records (name, line, params)."""
    def field(text):
        return struct.pack("<i", len(text)) + text + b"\0"
    out = b"VSB\x01\0" + struct.pack("<i", len(records))
    for name, line, params in records:
        out += struct.pack("<i", 0) + field(name) + struct.pack("<ii", line, len(params))
        for key, value in params:
            out += field(key) + field(value)
    return out


COMPILED = compiled([(b"lua", 1, [(b"script", b"io.stderr:write('packgame ran\\n') io.stderr:flush()")]),
                     (b"stop", 2, [])])
JAPANESE = "[print data=\"あいう漢字\"]\n".encode("utf-8")
# 29 bytes of script and one zero byte.
THIRTY = b"[jump file=ran.iet]" + b" " * 9 + b"\n\0"
assert len(THIRTY) == 30
# Text whose bytes repeat with a period that divides the 20 bytes of a key: a centred title line, a comment
# line of dashes, lines of 20 bytes, UTF-16 settings without a mark whose comment holds full-width spaces.
CENTRED = ("\u3000" * 40 + "タ\u3000イ\u3000ト\u3000ル\u3000ス\u3000ク\u3000リ\u3000プ\u3000ト\u3000テ\u3000ス\u3000ト" * 5
           + "\r\n").encode("cp932") + RAN
DASHES = b";" + "―".encode("cp932") * 150 + b"\r\n" + RAN
LINES20 = b"[jump file=ran.iet]\n" + "あいう[rp]abcdef\n".encode("utf-8") * 16
assert all(len(line) + 1 == 20 for line in LINES20.split(b"\n")[:-1])
UTF16_INI = "; ゲーム設定\u3000\u3000\u3000\u3000\u3000\r\n[WINDOWS]\r\nWIDTH=640\r\nHEIGHT=360\r\n".encode("utf-16-le")
ALL_VERSIONS = [0, 1, 6, 8, 9]
real_packs = [
    ("a Shift_JIS boot script opening with a centred line", ALL_VERSIONS,
     [("system.ini", PLAIN_INI), ("main.iet", CENTRED)]),
    ("a Shift_JIS boot script under a comment line of dashes", ALL_VERSIONS,
     [("system.ini", PLAIN_INI), ("main.iet", DASHES)]),
    ("a UTF-8 boot script of lines of 20 bytes", ALL_VERSIONS,
     [("system.ini", INI), ("main.iet", LINES20), ("ran.iet", RAN)]),
    ("UTF-16 settings without a byte-order mark", ALL_VERSIONS,
     [("system.ini", UTF16_INI), ("main.iet", RAN)]),
    ("a compiled boot script", [8, 9], [("system.ini", INI), ("main.iet", COMPILED)]),
    ("a UTF-8 script in a game whose settings name no encoding", [8],
     [("system.ini", PLAIN_INI), ("main.iet", RAN + JAPANESE * 3)]),
    ("a 30-byte script ending in a zero byte", [8], [("system.ini", INI), ("main.iet", THIRTY), ("ran.iet", RAN)]),
    ("settings followed by a zero byte", [8], [("system.ini", INI + b"\0"), ("main.iet", RAN)]),
    ("UTF-8 settings with a byte-order mark", [0, 6, 8, 9],
     [("system.ini", b"\xef\xbb\xbf" + INI + "; このファイルはゲームの設定です。変更しないでください。\nTITLE=漢字のタイトル\n".encode("utf-8")),
      ("main.iet", RAN)]),
    ("a script followed by 512 zero bytes", [8], [("system.ini", INI), ("main.iet", RAN + bytes(512))]),
    ("UTF-16 settings", [8], [("system.ini", "\ufeff".encode("utf-16-le") + INI.decode().encode("utf-16-le")),
                              ("main.iet", RAN)]),
    ("settings with bytes appended", [8], [("system.ini", INI + bytes(range(256)) * 2), ("main.iet", RAN)]),
]
for what, versions, entries in real_packs:
    for version in versions:
        game = make_game({"root.pfs": make_pack.build_archive(entries, version)})
        engine = Running(["-game", game])
        log = engine.read_log_until("packgame ran")
        code, out, err = engine.terminate()
        check("packgame ran" in log and code == 0,
              f"{what}, pack version {version}: the game runs ({code}, {(log + err)[-600:]!r})")
        remove(game)


def with_index(archive, version, records):
    """The archive with its index replaced by one of the same length built from records [(name, offset,
    size)], its data left as it was: scrambled with the key of the index it was written with."""
    length = int.from_bytes(archive[3:7], "little")
    plain = make_pack.build_index(version, records)
    assert len(plain) == length
    stored = make_pack._xor(plain, make_pack.DEFAULT_INDEX_KEY) if make_pack.index_scrambled(version) else plain
    return archive[:7] + stored + archive[7 + length:]


def records_of(entries, version):
    """The (name, offset, size) records build_archive gives entries."""
    first = 7 + len(make_pack.build_index(version, [(make_pack._name_bytes(n), 0, len(d)) for n, d in entries]))
    records, offset = [], first
    for name, data in entries:
        records.append((make_pack._name_bytes(name), offset, len(data)))
        offset += len(data)
    return records


# Offsets shifted in an index that still reads: every file decodes to noise, and the pack is refused with
# the damage named.
for version in (8, 9):
    shifted = [(name, offset - 7, size) for name, offset, size in records_of(GAME, version)]
    game = make_game({"root.pfs": with_index(make_pack.build_archive(GAME, version), version, shifted)})
    code, out, err = run(["-game", game])
    check(code == 1 and "起動エラー" in err and "root.pfs is damaged: system.ini does not read as text" in err,
          f"a version {version} pack whose offsets were shifted is refused: {code} {err!r}")
    remove(game)

# A companion of sounds, voices and a movie: whole, it runs; with two entries of its index swapped (which
# changes the key its data is unscrambled with), the start-up names it as damaged.
def media(kind, seed):
    body = bytes((seed * 131 + i * 29) % 251 for i in range(2000))
    heads = {"ogg": b"OggS\0\x02" + bytes(20), "wav": b"RIFF\x24\x10\0\0WAVEfmt ", "ogv": b"OggS\0\x02" + bytes(20)}
    return heads[kind] + body


COMPANION = [("bgm\\title.ogg", media("ogg", 1)), ("se\\click.wav", media("wav", 2)),
             ("voice\\a001.ogg", media("ogg", 3)), ("voice\\a002.ogg", media("ogg", 4)),
             ("movie\\op.ogv", media("ogv", 5))]
for swap in (False, True):
    companion = make_pack.build_archive(COMPANION, 9)
    if swap:
        records = records_of(COMPANION, 9)
        records[1], records[2] = records[2], records[1]
        companion = with_index(companion, 9, records)
    game = make_game({"root.pfs": make_pack.build_archive([GAME[0], ("main.iet", RAN)], 9),
                      "root.pfs.000": companion})
    engine = Running(["-game", game])
    log = engine.read_log_until("packgame ran")
    code, out, err = engine.terminate()
    log += err
    if swap:
        check(code == 1 and "packgame ran" not in log and "起動エラー" in log and
              "root.pfs.000 is damaged: its files decode to noise" in log,
              f"a companion with two entries swapped is named at start-up: {code} {log[-600:]!r}")
    else:
        check("packgame ran" in log and code == 0, f"a whole companion runs: {code} {log[-600:]!r}")
    remove(game)

# A loose game with a stray or damaged "root.pfs" beside it runs the loose game, with one warning that names
# the file in the way. The same file given as the game (-game), or in a folder without the loose boot
# script, is still refused.
LOOSE_INI = "[WINDOWS]\nWIDTH=640\nHEIGHT=360\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n"
for what, pack in (("an empty root.pfs", b""), ("a root.pfs that holds text", b"not a pack"),
                   ("a damaged root.pfs", damaged(8, b"system.ini")),
                   ("a root.pfs of noise whose settings the game lacks", noise(9)),
                   ("a root.pfs of noise, version 8", noise(8)), ("a root.pfs of noise, version 9", noise(9))):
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
