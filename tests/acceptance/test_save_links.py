"""Save files of the save folder that are links to what the engine did not write: "system.dat" to a device (a
FIFO where no device node can be made), "saveg.dat" to a FIFO nobody writes and "slot1.dat" to a file of the
player's outside the game. A run that sets "g." and "s." variables and saves "slot1.dat" ends at once and
cleanly; each link is replaced by its save file, what it led to stays as it was, and the log names each file
once. A link to a save file of its own kind is written through: the next run keeps "slot1.dat" in the
player's folder once it holds the engine's slot."""
import os
import stat
import tempfile

from harness import check, finish, make_game, read_global_file, remove, run, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
SCRIPT = "[var name=g.flag data=1]\n[var name=s.volume data=7]\n[save file=slot1.dat]\n[exit]\n"
REPLACED = "リンク先には書き込まず、リンクを置き換えて保存しました file:"
PROFILE = "export EDITOR=vi\n"

game = make_game({"system.ini": INI, "main.iet": SCRIPT})
outside = tempfile.mkdtemp(prefix="velmora_outside_")
save = os.path.join(game, "save")
os.makedirs(save)
device = os.path.join(outside, "device")
try:
    # No driver answers a character device of major 0: nothing could be written into it.
    os.mknod(device, 0o600 | stat.S_IFCHR, os.makedev(0, 0))
    device_kind = stat.S_ISCHR
except OSError:
    os.mkfifo(device)
    device_kind = stat.S_ISFIFO
fifo = os.path.join(outside, "fifo")
os.mkfifo(fifo)
profile = os.path.join(outside, "profile")
with open(profile, "w") as f:
    f.write(PROFILE)
os.symlink(device, os.path.join(save, "system.dat"))
os.symlink(fifo, os.path.join(save, "saveg.dat"))
os.symlink(profile, os.path.join(save, "slot1.dat"))

code, out, err = run(["-game", game], timeout=60)
check(code == 0, f"the run ends cleanly (got {code}, {err[-2000:]!r})")
check(device_kind(os.lstat(device).st_mode), "the device stays a device")
check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO stays a FIFO")
check(open(profile, "rb").read() == PROFILE.encode(), "the player's file stays as it was")
for name, reason in (("system.dat", "リンク先が通常のファイルではありません"),
                     ("saveg.dat", "リンク先が通常のファイルではありません"),
                     ("slot1.dat", "リンク先がこの種類のセーブデータではありません")):
    path = os.path.join(save, name)
    check(not os.path.islink(path) and whole_save(path), f"{name} is a save file of the save folder now")
    told = [line for line in err.splitlines() if REPLACED + name in line]
    check(len(told) == 1 and reason in told[0], f"{name} is told once, with what the link led to: {told!r}")
globals_read = read_global_file(os.path.join(save, "saveg.dat"))
check(globals_read is not None and globals_read[1].get("g.flag") == "1", f"saveg.dat holds g.flag: {globals_read!r}")
check(not [n for n in os.listdir(save) + os.listdir(outside) if n.endswith(".tmp")], "no temporary file is left")

# The player moves the engine's slot out and links it back: the next save goes through the link.
kept = os.path.join(outside, "slot1.dat")
os.replace(os.path.join(save, "slot1.dat"), kept)
os.symlink(kept, os.path.join(save, "slot1.dat"))
before = open(kept, "rb").read()
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write("[var name=other data=2]\n[save file=slot1.dat]\n[exit]\n")
code, out, err = run(["-game", game], timeout=60)
check(code == 0, f"the second run ends cleanly (got {code}, {err[-2000:]!r})")
check(os.path.islink(os.path.join(save, "slot1.dat")), "the link to the engine's slot stays")
check(whole_save(kept) and open(kept, "rb").read() != before, "the linked slot is the one written")
check(REPLACED not in err, "nothing is replaced the second time")
remove(outside)
remove(game)
finish()
