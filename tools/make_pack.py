#!/usr/bin/env python3
"""Builds pack archives of every version "pf0" to "pf9" with the standard library only.

As a module: build_archive(entries, version) returns the bytes of one archive, append_to_executable()
puts an archive behind an executable's bytes. As a program (run as tools/pack-game): packs every file below
a game folder under its relative name (folders joined with a backslash) in the game's encoding, except the
game's saves.
"""
import argparse
import errno
import hashlib
import os
import re
import stat
import struct
import sys

# The index key the engine uses when the command line gives none (-packkey).
DEFAULT_INDEX_KEY = bytes.fromhex("5a3c9e17b2f0487d61a8c4e2093fb76d15e8a2c4")

NAME_FIELD = 260


def size_limit(version):
    """The most bytes a pack of this version reaches: its size and offset fields are 32 bits, unsigned in
    version 0 and signed in the others (the engine takes a negative one for damage)."""
    return 0xFFFFFFFF if version == 0 else 0x7FFFFFFF


def _name_bytes(name):
    if isinstance(name, str):
        name = name.encode("utf-8")
    return name.replace(b"/", b"\\")


def _i32(value):
    return struct.pack("<i", value)


def _u32(value):
    return struct.pack("<I", value)


def _string(data):
    return _i32(len(data)) + data


def _xor(data, key, start=0):
    if not data:
        return data
    n = len(key)
    return bytes(b ^ key[(start + i) % n] for i, b in enumerate(data))


def index_scrambled(version):
    return version in (3, 5, 7, 9)


def data_scrambled(version):
    return version in (4, 5, 8, 9)


def _legacy_index(version, records, archive_name):
    """Reader mode 1: the root's tag table inline, each nested object with its length and table."""
    out = bytearray(_i32(0))  # the root's tag table: no pairs
    out += _i32(len(records))
    for name, offset, size in records:
        out += _string(name)
        if version == 1:
            out += _i32(offset) + _i32(size)
        else:
            fields = _string(archive_name) + _i32(offset) + _i32(size)
            body = _i32(0) + fields  # the nested object's tag table, then its fields
            out += _i32(len(body)) + body
    return bytes(out)


def _indexed_index(records, archive_name):
    """Reader mode 0: fields and nested objects inline, the object index at the end."""
    out = bytearray(_i32(len(records)))
    starts = []
    for name, offset, size in records:
        out += _string(name)
        starts.append(len(out))
        out += _string(archive_name) + _i32(offset) + _i32(size)
    index_offset = len(out)
    objects = starts + [0]  # in closing order: the nested objects, then the root
    out += _i32(len(objects))
    for start in objects:
        out += _i32(start) + _i32(0)
    out += _i32(index_offset)
    return bytes(out)


def build_index(version, records, archive_name=b"archive.pfs"):
    """The index bytes of a version "1" to "9" archive, before any scrambling."""
    if 1 <= version <= 5:
        return _legacy_index(version, records, archive_name)
    return _indexed_index(records, archive_name)


def _check_reach(version, end, limit):
    if end > limit:
        raise ValueError(f"the archive would take {end} bytes, past the {limit} bytes a pack of version {version} "
                         "reaches")


def build_archive(entries, version, index_key=DEFAULT_INDEX_KEY, start=0, index_bytes=None, limit=None):
    """Bytes of an archive holding entries [(name, data)], as it stands at file offset start.

    Version "0" offsets are relative to the archive start; later versions hold offsets in the file, so an
    archive meant to follow other bytes must know where it will start. index_bytes replaces the index that
    would be built (versions "1" to "9"), for damaged archives. An archive whose entries would end past limit
    bytes (by default size_limit(version)), where its fields no longer reach, raises ValueError."""
    limit = size_limit(version) if limit is None else limit
    entries = [(_name_bytes(name), bytes(data)) for name, data in entries]
    if version == 0:
        header = b"pf0" + _u32(len(entries))
        records = bytearray()
        offset = len(header) + len(entries) * (NAME_FIELD + 8)
        _check_reach(version, offset + sum(len(data) for _, data in entries), limit)
        for name, data in entries:
            if len(name) > NAME_FIELD:
                raise ValueError("a version 0 name holds at most 260 bytes")
            records += name.ljust(NAME_FIELD, b"\0") + _u32(offset) + _u32(len(data))
            offset += len(data)
        return header + bytes(records) + b"".join(data for _, data in entries)

    def records_at(data_start):
        records = []
        offset = data_start
        for name, data in entries:
            records.append((name, offset, len(data)))
            offset += len(data)
        return records

    plain_index = build_index(version, records_at(0))
    _check_reach(version, start + 7 + len(plain_index) + sum(len(data) for _, data in entries), limit)
    if index_bytes is None:
        plain_index = build_index(version, records_at(start + 7 + len(plain_index)))
    else:
        plain_index = index_bytes
    stored_index = _xor(plain_index, index_key) if index_scrambled(version) else plain_index
    data_key = hashlib.sha1(plain_index).digest()
    body = bytearray()
    for _, data in entries:
        body += _xor(data, data_key) if data_scrambled(version) else data
    return b"pf" + str(version).encode() + _u32(len(stored_index)) + stored_index + bytes(body)


def windows_stub(size=64):
    """A minimal stand-in for the first bytes of a Windows executable."""
    return b"MZ" + bytes(size - 2)


def append_to_executable(executable, entries, version, kind="offset28", index_key=DEFAULT_INDEX_KEY):
    """An executable with an archive behind it. kind: "offset28" (the start held at offset 28), "trailer"
    (offset 28 holds 0, the file's last four bytes hold the start)."""
    executable = bytearray(executable)
    start = len(executable)
    archive = build_archive(entries, version, index_key, start=start)
    if kind == "offset28":
        executable[28:32] = _u32(start)
        return bytes(executable) + archive
    executable[28:32] = _u32(0) if executable[:2] == b"MZ" else executable[28:32]
    return bytes(executable) + archive + _u32(start)


# The first bytes of every save file the engine writes (slots, "saveg.dat", "system.dat").
SAVE_MARK = b"BOW"


def _character_length(byte, encoding):
    """Bytes of the character that begins with byte, by the engine's lead-byte rules."""
    if encoding == "cp932":
        return 2 if 0x81 <= byte <= 0x9F or 0xE0 <= byte <= 0xFC else 1
    n = 0
    while n < 8 and byte & (0x80 >> n):
        n += 1
    return 1 if n < 2 else n


def _characters(text, encoding):
    """The characters of text as (start, length), the last one clipped to the bytes that remain."""
    pos = 0
    while pos < len(text):
        n = min(_character_length(text[pos], encoding), len(text) - pos)
        yield pos, n
        pos += n


def _trim(text, encoding):
    kept = [(pos, n) for pos, n in _characters(bytes(text), encoding) if n > 1 or text[pos] not in b"\t\n\r "]
    return bytes(text[kept[0][0]:kept[-1][0] + kept[-1][1]]) if kept else b""


def _parse_ini(text, encoding):
    """{section: {key: value}} of an INI text, byte for byte as the engine reads "system.ini": sections and
    keys keep their case, a backslash in a section name or key takes the next character, ";" begins a
    comment only at the start of a line, and a later section or key of the same name replaces the earlier."""
    if text.startswith(b"\xef\xbb\xbf"):
        text = text[3:]
    text = text.split(b"\0", 1)[0]
    sections = {}
    state = "start"
    section = bytearray()
    key = bytearray()
    value = bytearray()
    collected = {}

    def store_key():
        collected[_trim(key, encoding)] = _trim(value, encoding)
        key.clear()
        value.clear()

    pos = 0
    while pos < len(text):
        n = _character_length(text[pos], encoding)
        if n > 1:
            if pos + n > len(text):
                break
            piece = text[pos:pos + n]
            if state == "start":
                key[:] = piece
                state = "key"
            elif state in ("section", "key", "value"):
                {"section": section, "key": key, "value": value}[state].extend(piece)
            pos += n
            continue
        c = text[pos:pos + 1]
        if c == b"\\" and state in ("section", "key"):
            pos += 1
            if pos >= len(text):
                break
            m = _character_length(text[pos], encoding)
            if pos + m > len(text):
                break
            (section if state == "section" else key).extend(text[pos:pos + m])
            pos += m
            continue
        if state == "start":
            if c == b";":
                state = "comment"
            elif c == b"[":
                sections[bytes(section)] = collected
                collected = {}
                section.clear()
                state = "section"
            elif c not in b"\t\n\r ":
                key[:] = c
                state = "key"
        elif state == "section":
            if c == b"]":
                state = "start"
            elif c != b"\r":
                section.extend(c)
        elif state == "key":
            if c == b"=":
                state = "value"
            elif c != b"\r":
                key.extend(c)
        elif state == "value":
            if c == b"\n":
                store_key()
                state = "start"
            elif c != b"\r":
                value.extend(c)
        elif c == b"\n":
            state = "start"
        pos += 1
    if key:
        store_key()
    sections[bytes(section)] = collected
    return sections


def _leading_number(text, default):
    """The number at the start of a setting, as the engine reads one: an empty setting is the default, one
    that does not begin with a number is 0."""
    if not text:
        return default
    match = re.match(rb"[ \t\n\v\f\r]*([+-]?[0-9]*)", text)
    digits = match.group(1)
    return int(digits) if digits.strip(b"+-") else 0


def game_settings(folder, limit=None):
    """The section [WINDOWS] of the game's "system.ini" ({key: value} as bytes) and the codec of the game's
    names, read as the engine reads them: by UTF-8 rules first, again by Shift_JIS rules unless the file
    declares CHARSET=UTF-8; any other character set is Shift_JIS, code page 932. A file over limit bytes,
    which the pack cannot hold, is not read."""
    path = os.path.join(folder, "system.ini")
    if not os.path.exists(path):
        # A game made on Windows may spell the name in another case, which the engine also finds.
        spelled = [f for f in os.listdir(folder) if f.lower() == "system.ini"] if os.path.isdir(folder) else []
        path = os.path.join(folder, sorted(spelled)[0]) if spelled else None
    text = b""
    if path is not None:
        try:
            text = read_regular(path, limit)[0] or b""
        except OSError:
            pass  # collect() names it (TooLarge is one)
    settings = _parse_ini(text, "utf-8").get(b"WINDOWS", {})
    if settings.get(b"CHARSET", b"SHIFT_JIS").upper() != b"UTF-8":
        settings = _parse_ini(text, "cp932").get(b"WINDOWS", {})
    codec = "utf-8" if settings.get(b"CHARSET", b"SHIFT_JIS").upper() == b"UTF-8" else "cp932"
    return settings, codec


def save_folder(folder, limit=None):
    """Where the game in folder keeps its saves, as its "system.ini" says: a path below the folder ("" for
    the folder itself), or None when they go to a folder of the user (SAVEPATH_CSIDL)."""
    settings, codec = game_settings(folder, limit)
    saves = settings.get(b"SAVEPATH", b"").decode(codec, "replace")
    csidl = _leading_number(settings.get(b"SAVEPATH_CSIDL", b""), -1)
    if not saves:
        return ""
    if csidl >= 0:
        return None
    return "/".join(part for part in saves.replace("\\", "/").split("/") if part not in ("", "."))


# The characters code page 932 reads as other code points than a Linux input method types: a name is written
# with the code page 932 form, which the engine finds whichever form the disk holds.
CP932_FORMS = str.maketrans({"\u301c": "\uff5e", "\u2016": "\u2225", "\u2212": "\uff0d", "\u00a2": "\uffe0",
                             "\u00a3": "\uffe1", "\u00ac": "\uffe2", "\u2014": "\u2015"})


def entry_name(name, codec):
    """The bytes by which the game looks up the file of this relative name, or None when the game's encoding
    cannot hold it. A name the engine would read back as another text is one it cannot hold, and so is a
    name not in UTF-8 on the disk. In code page 932 the few characters an input method types in another
    form ("〜" for "～") are written as code page 932 writes them, and a character with several codes
    there gets the one code page 932 writes (the engine matches the others)."""
    if codec == "cp932":
        name = name.translate(CP932_FORMS)
    try:
        encoded = name.encode(codec)
    except UnicodeEncodeError:
        return None
    return encoded if encoded.decode(codec) == name else None


def _shown(path):
    """A path as a message shows it, bytes that are not UTF-8 escaped."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _kind(mode):
    for test, word in ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device")):
        if test(mode):
            return word + ", not a regular file"
    return "not a regular file"


class TooLarge(OSError):
    """A file over the bytes it may hold, which is not read."""

    def __init__(self, size):
        super().__init__(f"{size} bytes")
        self.size = size


def read_regular(path, limit=None):
    """(bytes, None) of a regular file (or a link to one), else (None, why it is left out). A FIFO or a
    device is never opened for reading, so nothing waits on a writer that never comes. A file over limit
    bytes raises TooLarge before it is read (and if it grows past them while it is read)."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return None, "a link to nothing"
    except OSError as e:
        if e.errno == errno.ELOOP:
            return None, "a link that leads to itself"
        raise
    if not stat.S_ISREG(mode):
        return None, _kind(mode)
    # Opened without waiting, and checked again: the file may have been replaced since.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as handle:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            return None, _kind(mode)
        if limit is None:
            return handle.read(), None
        size = os.fstat(fd).st_size
        if size > limit:
            raise TooLarge(size)
        data = handle.read(size)
        while len(data) <= limit:  # a file that grows while it is read
            more = handle.read(min(1 << 20, limit + 1 - len(data)))
            if not more:
                break
            data += more
        if len(data) > limit:
            raise TooLarge(len(data))
        return data, None


def _begins_with(path, mark):
    with open(path, "rb") as handle:
        return handle.read(len(mark)) == mark


def _too_large(size, total, limit):
    if size <= limit:
        return (f"with its {size} bytes the files would take {size + total} bytes, past the {limit} bytes the "
                "pack reaches (--companion moves folders into a pack of their own)")
    wider = size_limit(0)
    hint = f"; --version 0 reaches {wider}" if limit < wider and size <= wider else ""
    return f"it holds {size} bytes, past the {limit} bytes the pack reaches{hint}"


class Collected:
    """What collect() did not pack: the files left out [(path, why)] and those whose names the pack cannot
    hold [(path, why)]."""

    def __init__(self):
        self.left_out = []
        self.refused = []


def _met_again(here, packed_as, folder):
    """Why a folder met again at here is left out."""
    if packed_as is None:
        return "it leads to the save folder, which stays out (--keep-save packs it)"
    if packed_as == "." or here.startswith(packed_as + "/"):
        return "a link to a folder it lies in (a loop)"
    return f"it leads to the folder {_shown(os.path.join(folder, packed_as))}, packed already under that name"


def _folders(folder, skip, only, saves, found, errors):
    """(path, files) of every folder to pack below folder: each real folder once, under the first path that
    meets it, the folders the game folder holds before those that links lead to, so that links joining again
    cost nothing. A folder met again (a link to a folder it lies in, or to one packed already) is left out and
    named, and so is a link to the save folder."""
    met = {}  # (device, inode) -> the path it is packed under, None for the save folder
    tops = [folder]  # the game folder, then each link to a folder, as the walks meet them
    for top in tops:
        for root, folders, files in os.walk(top, onerror=errors.append):
            here = os.path.relpath(root, folder).replace(os.sep, "/")
            try:
                info = os.stat(root)
            except OSError as e:
                errors.append(e)
                folders[:] = []
                continue
            if (info.st_dev, info.st_ino) in met:
                found.left_out.append((root, _met_again(here, met[info.st_dev, info.st_ino], folder)))
                folders[:] = []
                continue
            met[info.st_dev, info.st_ino] = here
            if root == folder:
                folders[:] = [d for d in folders if d not in skip and (only is None or d in only)]
                if only is not None:
                    files = []
            kept = []
            for d in sorted(folders):
                path = os.path.join(root, d)
                if saves and (d if here == "." else here + "/" + d) == saves:
                    try:
                        save = os.stat(path)
                        met[save.st_dev, save.st_ino] = None
                    except OSError:
                        pass
                elif os.path.islink(path):
                    tops.append(path)
                else:
                    kept.append(d)
            folders[:] = kept
            yield root, files


def collect(folder, skip=(), only=None, saves=None, codec="utf-8", found=None, name_limit=None, size_limit=None):
    """Every regular file below folder as (name, bytes), except hidden files and the top folders named in
    skip; with only, just the files below those top folders. saves (save_folder()) names the save folder left
    out; when it is the game folder itself, the save files in it are left out. Names are written with the
    codec, the game's own encoding (game_settings()). Links are followed, and each real folder is packed once
    (_folders()); what is no regular file is left out. A name the pack cannot hold (one the codec cannot
    write, one holding a backslash, which separates folders in a pack, one longer than name_limit bytes, or one
    written alike for two files) is refused, and so is a file that would take the files past size_limit bytes,
    before it is read. found (a Collected) receives what was left out or refused."""
    found = found if found is not None else Collected()
    owners = {}
    folder_errors = []
    total = 0
    for root, files in _folders(folder, skip, only, saves, found, folder_errors):
        for f in sorted(files):
            if f.startswith("."):
                continue
            full = os.path.join(root, f)
            relative = os.path.relpath(full, folder)
            try:
                data, why = read_regular(full, None if size_limit is None else size_limit - total)
            except TooLarge as e:
                if saves == "" and root == folder and _begins_with(full, SAVE_MARK):
                    continue
                found.refused.append((full, _too_large(e.size, total, size_limit)))
                continue
            except OSError as e:
                found.refused.append((full, f"it cannot be read ({e.strerror})"))
                continue
            if data is None:
                found.left_out.append((full, why))
                continue
            if saves == "" and root == folder and data.startswith(SAVE_MARK):
                continue
            name = entry_name(relative.replace(os.sep, "\\"), codec)
            if name is None:
                found.refused.append((full, None))
                continue
            if "\\" in relative:
                found.refused.append((full, "a pack cannot hold a name with \"\\\", which separates its folders"))
                continue
            if name_limit is not None and len(name) > name_limit:
                found.refused.append((full, f"its name takes {len(name)} bytes in the pack, which holds names of "
                                            f"at most {name_limit} bytes (--version 0); later versions hold it"))
                continue
            total += len(data)
            owners.setdefault(name, []).append((full, data))
    for error in folder_errors:
        found.refused.append((error.filename, f"the folder cannot be read ({error.strerror})"))
    entries = []
    for name, files in sorted(owners.items()):
        if len(files) == 1:
            entries.append((name, files[0][1]))
            continue
        for full, _ in files:
            others = " and ".join(_shown(other) for other, _ in files if other != full)
            found.refused.append((full, f"it takes the same name in the pack as {others}"))
    return entries


VERSIONS = """archive versions (--version):
  0  a plain table of names and offsets (names of at most 260 bytes)
  1  the older nested index, without archive names
  2  the older nested index
  3  as 2, the index scrambled with the key
  4  as 2, the files' data scrambled
  5  as 2, index and data scrambled
  6  the indexed layout
  7  as 6, the index scrambled with the key
  8  as 6, the files' data scrambled (the default: the index itself is not scrambled)
  9  as 6, index and data scrambled
The engine reads all of them. A scrambled index needs the key it was made with: without --key the engine's
own default key is used, which the engine also takes when started without -packkey; give the engine any
other key with -packkey HEX.

Entry names are written in the game's encoding, as the engine looks them up: UTF-8 when "system.ini" says
CHARSET=UTF-8 under [WINDOWS], else Shift_JIS (code page 932), where "〜", "−", "‖" and the like are written
as code page 932 writes "～", "－", "∥" (the engine finds both forms, loose and packed). Links are followed,
and each real folder is packed once: under its own name when the game folder holds it, else under the first
link that leads to it. What is no regular file (a FIFO, a socket, a device, a link to nothing) and a link to
a folder packed already (one that holds it, too) or to the save folder are left out and named. A name the
pack cannot hold is named and nothing is written: one that encoding cannot write, one holding a backslash
(the pack's separator), two files written alike, or, in version 0, a name over 260 bytes. So is a file past
the bytes a pack reaches, 4294967295 in version 0 and 2147483647 in the others, files and index together:
--companion moves folders into a pack of their own.

The game's saves stay out: the folder that SAVEPATH in "system.ini" names below the game folder, or, for a
game without SAVEPATH, the save files in the game folder itself; --keep-save packs them too."""


def main(argv):
    parser = argparse.ArgumentParser(
        prog="pack-game", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Packs a game folder into the pack archive OUTPUT, which the engine runs with -game OUTPUT.",
        epilog=VERSIONS)
    parser.add_argument("--version", type=int, default=8, choices=range(10),
                        help="the archive version (default 8, see below)")
    parser.add_argument("--key", default=DEFAULT_INDEX_KEY.hex(),
                        help="the key of a scrambled index, 40 hexadecimal digits (default the engine's own)")
    parser.add_argument("--skip", default="", help="top folders left out, separated by commas")
    parser.add_argument("--companion", default="",
                        help="top folders packed into the companion archive OUTPUT.000, separated by commas")
    parser.add_argument("--keep-save", action="store_true", help="pack the game's save folder or save files too")
    parser.add_argument("output", help="the archive to write (for example root.pfs)")
    parser.add_argument("folder", help="the game folder")
    args = parser.parse_args(argv)
    try:
        key = bytes.fromhex(args.key)
    except ValueError:
        key = b""
    if len(key) != 20:
        parser.error("the key needs 40 hexadecimal digits")
    skip = [d for d in args.skip.split(",") if d]
    companion = [d for d in args.companion.split(",") if d]
    if not os.path.isdir(args.folder):
        print(f"pack-game: {_shown(args.folder)}: there is no game folder here", file=sys.stderr)
        return 1
    reach = size_limit(args.version)
    saves = None if args.keep_save else save_folder(args.folder, reach)
    codec = game_settings(args.folder, reach)[1]
    found = Collected()
    limit = NAME_FIELD if args.version == 0 else None
    archives = {args.output: collect(args.folder, skip + companion, saves=saves, codec=codec, found=found,
                                     name_limit=limit, size_limit=reach)}
    if companion:
        archives[args.output + ".000"] = collect(args.folder, skip, companion, saves=saves, codec=codec,
                                                 found=found, name_limit=limit, size_limit=reach)
    for path, why in found.left_out:
        print(f"pack-game: {_shown(path)}: left out: {why}", file=sys.stderr)
    if found.refused:
        encoding = ("UTF-8, the encoding the game's names are read in" if codec == "utf-8" else
                    "Shift_JIS (code page 932), the encoding the game's names are read in (its system.ini "
                    "declares no CHARSET=UTF-8)")
        for path, why in found.refused:
            why = why or f"this name cannot be written in {encoding}"
            print(f"pack-game: {_shown(path)}: {why}", file=sys.stderr)
        print(f"pack-game: nothing written: rename or move the {len(found.refused)} file(s) above", file=sys.stderr)
        return 1
    try:
        built = {path: build_archive(entries, args.version, key) for path, entries in archives.items()}
    except ValueError as e:  # the index takes the files past what the fields reach
        print(f"pack-game: {_shown(args.output)}: nothing written: {e}", file=sys.stderr)
        return 1
    try:
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        for path, data in built.items():
            with open(path, "wb") as handle:
                handle.write(data)
    except OSError as e:
        print(f"pack-game: {_shown(e.filename or args.output)}: cannot be written ({e.strerror})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
