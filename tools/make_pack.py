#!/usr/bin/env python3
"""Builds pack archives of every version "pf0" to "pf9" with the standard library only.

As a program (run as tools/pack-game): packs every file below a game folder under each relative name the game
reaches it by (folders joined with a backslash) in the game's encoding, except the game's saves. Files are
streamed into the archive and scrambled piece by piece, so that the tool needs a read buffer, not the game,
in memory; the archives are written beside their place and renamed over the old ones once whole, and then the
companions of an earlier run that this one does not write are removed.

As a module: build_archive(entries, version) returns the bytes of one archive, write_archive() streams one
into a file, append_to_executable() puts an archive behind an executable's bytes.
"""
import argparse
import errno
import functools
import hashlib
import io
import os
import re
import secrets
import signal
import stat
import struct
import sys

# The index key the engine uses when the command line gives none (-packkey).
DEFAULT_INDEX_KEY = bytes.fromhex("5a3c9e17b2f0487d61a8c4e2093fb76d15e8a2c4")

NAME_FIELD = 260

# The bytes read, scrambled and written at once: a whole number of key lengths (20 bytes), so that every
# piece of a file but the last starts at the key's first byte.
PIECE = 20 * 52429

# The paths a pack lists at most, files and folders together, each way the game reaches one counted: links
# that lead to one folder along two ways at each level double them, and pass this within 20 levels.
MAX_PATHS = 1 << 20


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


@functools.lru_cache(maxsize=8)
def _xor_tables(key):
    """For each byte of key, the table that XORs a byte with it."""
    return [bytes(b ^ k for b in range(256)) for k in key]


def _scramble(buffer, key, start=0):
    """XORs the bytearray buffer in place with key, buffer[0] with key byte start mod len(key): one pass of
    bytes.translate for each key byte over the bytes it scrambles."""
    tables = _xor_tables(bytes(key))
    n = len(key)
    for i in range(min(n, len(buffer))):
        buffer[i::n] = buffer[i::n].translate(tables[(start + i) % n])


def _xor(data, key, start=0):
    out = bytearray(data)
    _scramble(out, key, start)
    return bytes(out)


def index_scrambled(version):
    return version in (3, 5, 7, 9)


def data_scrambled(version):
    return version in (4, 5, 8, 9)


def _legacy_index(version, records, count, archive_name):
    """Reader mode 1: the root's tag table inline, each nested object with its length and table."""
    yield _i32(0) + _i32(count)  # the root's tag table (no pairs), then the count
    for name, offset, size in records():
        if version == 1:
            yield _string(name) + _i32(offset) + _i32(size)
        else:
            body = _i32(0) + _string(archive_name) + _i32(offset) + _i32(size)  # its tag table, then its fields
            yield _string(name) + _i32(len(body)) + body


def _indexed_index(records, count, archive_name):
    """Reader mode 0: fields and nested objects inline, the object index at the end."""
    yield _i32(count)
    at = 4
    for name, offset, size in records():
        fields = _string(archive_name) + _i32(offset) + _i32(size)
        yield _string(name) + fields
        at += 4 + len(name) + len(fields)
    index_offset = at
    yield _i32(count + 1)  # in closing order: the nested objects, then the root
    at = 4
    for name, _, _ in records():
        at += 4 + len(name)
        yield _i32(at) + _i32(0)
        at += 12 + len(archive_name)
    yield _i32(0) + _i32(0) + _i32(index_offset)


def _index_pieces(version, records, count, archive_name):
    """The index bytes of a version "1" to "9" archive, before any scrambling, in pieces; records() gives
    the (name, offset, size) records, and may be called twice."""
    if 1 <= version <= 5:
        return _legacy_index(version, records, count, archive_name)
    return _indexed_index(records, count, archive_name)


def _index_length(version, names, count, archive_name):
    """The length of the index of count records whose names are names, whatever their offsets."""
    text = sum(4 + len(name) for name in names)
    if version == 1:
        return 8 + text + count * 8
    if version <= 5:
        return 8 + text + count * (20 + len(archive_name))
    return 4 + text + count * (12 + len(archive_name)) + 4 + 8 * (count + 1) + 4


def build_index(version, records, archive_name=b"archive.pfs"):
    """The index bytes of a version "1" to "9" archive, before any scrambling."""
    records = list(records)
    return b"".join(_index_pieces(version, lambda: iter(records), len(records), archive_name))


def _check_reach(version, end, limit):
    if end > limit:
        raise ValueError(f"the archive would take {end} bytes, past the {limit} bytes a pack of version {version} "
                         "reaches")


class _Bytes:
    """An entry's bytes held in memory."""

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = bytes(data)

    @property
    def size(self):
        return len(self.data)

    def pieces(self, buffer):
        for at in range(0, len(self.data), len(buffer)):
            yield bytearray(self.data[at:at + len(buffer)])


class Changed(Exception):
    """A file that is no longer as the folder walk found it: gone, of another size or kind, or unreadable."""

    def __init__(self, path, why):
        super().__init__(why)
        self.path = path
        self.why = why


class GameFile:
    """A file of the game folder, read only when its archive is written: its path, and the size it had when
    the folder was walked, which the index already holds."""

    __slots__ = ("path", "size")

    def __init__(self, path, size):
        self.path = path
        self.size = size

    def pieces(self, buffer):
        """The file's bytes, in buffer (refilled from one piece to the next) and a shorter last piece. A file
        that went away, is no longer a regular file or holds other than size bytes raises Changed."""
        try:
            # Opened without waiting: a FIFO put in the file's place has no writer to wait for.
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except FileNotFoundError:
            raise Changed(self.path, "it went away while the game was packed") from None
        except OSError as e:
            raise Changed(self.path, f"it cannot be read ({e.strerror})") from None
        with os.fdopen(fd, "rb", buffering=0) as handle:
            try:
                mode = os.fstat(fd).st_mode
                if not stat.S_ISREG(mode):
                    raise Changed(self.path, f"it changed while the game was packed: it is now {_kind(mode)}")
                view = memoryview(buffer)
                left = self.size
                while left:
                    got = handle.readinto(view[:min(left, len(buffer))])
                    if not got:
                        raise Changed(self.path, f"it changed while the game was packed: it holds "
                                                 f"{self.size - left} bytes, not the {self.size} it held when "
                                                 "the folder was read")
                    left -= got
                    yield buffer if got == len(buffer) else buffer[:got]
                if handle.read(1):
                    raise Changed(self.path, f"it changed while the game was packed: it grew past the "
                                             f"{self.size} bytes it held when the folder was read")
            except OSError as e:
                raise Changed(self.path, f"it cannot be read ({e.strerror})") from None


def write_archive(out, entries, version, index_key=DEFAULT_INDEX_KEY, start=0, index_bytes=None, limit=None):
    """Writes the archive of entries [(name, source)] into the binary file out, as it stands at file offset
    start. A source is a GameFile or bytes; one source object listed under several
    names is stored once, each of its entries pointing at the same bytes. Bytes are stored in the order of
    their first entry and read from their source only here, a piece at a time.

    Version "0" offsets are relative to the archive start; later versions hold offsets in the file, so an
    archive meant to follow other bytes must know where it will start. index_bytes replaces the index that
    would be built (versions "1" to "9"), for damaged archives. An archive whose entries would end past limit
    bytes (by default size_limit(version)), where its fields no longer reach, raises ValueError before
    anything is written; a GameFile no longer as it was raises Changed."""
    limit = size_limit(version) if limit is None else limit
    names = []
    sources = []
    for name, source in entries:
        names.append(_name_bytes(name))
        sources.append(source if hasattr(source, "pieces") else _Bytes(source))
    if version == 0:
        for name in names:
            if len(name) > NAME_FIELD:
                raise ValueError("a version 0 name holds at most 260 bytes")
        data_start = 7 + len(names) * (NAME_FIELD + 8)
        reach_start = data_start
    elif index_bytes is None:
        data_start = start + 7 + _index_length(version, names, len(names), b"archive.pfs")
        reach_start = data_start
    else:
        data_start = start + 7 + len(index_bytes)
        reach_start = start + 7 + _index_length(version, names, len(names), b"archive.pfs")
    offsets = {}  # id(source) -> where its bytes begin
    stored = []
    end = data_start
    for source in sources:
        if id(source) not in offsets:
            offsets[id(source)] = end
            stored.append(source)
            end += source.size
    _check_reach(version, reach_start + end - data_start, limit)

    def records():
        for name, source in zip(names, sources):
            yield name, offsets[id(source)], source.size

    buffer = bytearray(PIECE)
    if version == 0:
        out.write(b"pf0" + _u32(len(names)))
        batch = bytearray()
        for name, offset, size in records():
            batch += name.ljust(NAME_FIELD, b"\0") + _u32(offset) + _u32(size)
            if len(batch) >= PIECE:
                out.write(batch)
                batch = bytearray()
        out.write(batch)
        data_key = None
    else:
        if index_bytes is None:
            length = data_start - start - 7
            pieces = _index_pieces(version, records, len(names), b"archive.pfs")
        else:
            length = len(index_bytes)
            pieces = iter([index_bytes])
        out.write(b"pf" + str(version).encode() + _u32(length))
        digest = hashlib.sha1()
        at = 0
        batch = bytearray()
        for piece in pieces:
            batch += piece
            if len(batch) >= PIECE:
                at = _write_index(out, batch, digest, index_key if index_scrambled(version) else None, at)
                batch = bytearray()
        at = _write_index(out, batch, digest, index_key if index_scrambled(version) else None, at)
        if at != length:
            raise AssertionError(f"the index took {at} bytes, not the {length} counted")
        data_key = digest.digest() if data_scrambled(version) else None
    for source in stored:
        at = 0
        for piece in source.pieces(buffer):
            if data_key is not None:
                _scramble(piece, data_key, at)
            out.write(piece)
            at += len(piece)


def _write_index(out, batch, digest, key, at):
    digest.update(batch)
    if key is not None:
        _scramble(batch, key, at)
    out.write(batch)
    return at + len(batch)


def build_archive(entries, version, index_key=DEFAULT_INDEX_KEY, start=0, index_bytes=None, limit=None):
    """Bytes of an archive holding entries [(name, data)], as it stands at file offset start (see
    write_archive)."""
    out = io.BytesIO()
    write_archive(out, [(name, _Bytes(data)) for name, data in entries], version, index_key, start, index_bytes,
                  limit)
    return out.getvalue()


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


def _head(path, count):
    """The first count bytes of the regular file at path; b"" when it cannot be read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return b""
    with os.fdopen(fd, "rb") as handle:
        try:
            return handle.read(count)
        except OSError:
            return b""


def reads_as_archive(path):
    """Whether the file at path begins as the archives this tool writes do."""
    head = _head(path, 3)
    return len(head) == 3 and head[:2] == b"pf" and head[2:3].isdigit()


def holds_archive(head, size):
    """Whether a file of size bytes that begins with head (at least its first 7 bytes) is a pack archive: the
    header of one, whose index lies within the file."""
    if len(head) < 7 or head[:2] != b"pf" or not head[2:3].isdigit():
        return False
    count = struct.unpack("<I", head[3:7])[0]
    index = count * (NAME_FIELD + 8) if head[2:3] == b"0" else count  # version 0: its table; else its length
    return 7 + index <= size


def _too_large(size, total, limit):
    if size <= limit:
        return (f"with its {size} bytes the files would take {size + total} bytes, past the {limit} bytes the "
                "pack reaches (--companion moves folders into a pack of their own)")
    wider = size_limit(0)
    hint = f"; --version 0 reaches {wider}" if limit < wider and size <= wider else ""
    return f"it holds {size} bytes, past the {limit} bytes the pack reaches{hint}"


class Collected:
    """What collect() did not pack: the files left out [(path, why)], those refused [(path, why)] (a name the
    pack cannot hold, a file past its reach, the paths past MAX_PATHS), and files of the game that an output
    archive would replace [(path, output)]."""

    def __init__(self):
        self.left_out = []
        self.refused = []
        self.overwritten = []


def _under(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


class _Walk:
    """One walk of a game folder, along every path the game reaches, links followed: each path to a file
    becomes a name in the archive its file goes to. Each real folder is read once and each real file stored
    once, in its place's archive: the companion for a file below a companion folder, else the main archive; a
    file outside the game folder goes where the first path that meets it goes. A path that leads into the
    save folder, a skipped folder or a folder it lies in (a loop) is left out and its link named."""

    def __init__(self, folder, skip, companion, saves, codec, found, name_limit, size_limit, outputs, max_paths):
        self.folder = folder
        self.real = os.path.realpath(folder)
        tops = [d for d in list(skip) + list(companion) if d and "/" not in d and d not in (".", "..")]
        self.skip = {d for d in skip if d in tops}
        self.skipped = [os.path.realpath(os.path.join(folder, d)) for d in self.skip]
        self.companions = [os.path.realpath(os.path.join(folder, d)) for d in companion if d in tops]
        self.save_folder = os.path.realpath(os.path.join(folder, saves)) if saves else None
        self.root_saves = saves == ""
        if self.save_folder is not None and _under(self.real, self.save_folder):
            self.save_folder, self.root_saves = None, True  # "sub/.." and the like: the game folder itself
        self.codec = codec
        self.found = found
        self.name_limit = name_limit
        self.size_limit = size_limit
        self.outputs = outputs or {}
        self.max_paths = max_paths
        self.names = {"main": [], "companion": []}
        self.sources = {"main": [], "companion": []}
        self.files = {}  # (device, inode) -> (archive, GameFile)
        self.totals = {"main": 0, "companion": 0}
        self.listings = {}  # (device, inode) of a folder -> its entries
        self.told = set()  # (device, inode) of what was named already
        self.root_save = {}  # (device, inode) -> whether that file of the game folder is a save
        self.paths = 0
        self.passed = False

    def _place(self, real):
        """Where what lies at the real path belongs: "save", "skip", "companion", "main", or None outside the
        game folder."""
        if self.save_folder is not None and _under(real, self.save_folder):
            return "save"
        if any(_under(real, d) for d in self.skipped):
            return "skip"
        if any(_under(real, d) for d in self.companions):
            return "companion"
        return "main" if _under(real, self.real) else None

    def _in_game(self, real):
        """A real path as the game folder names it."""
        return os.path.join(self.folder, os.path.relpath(real, self.real))

    def _tell(self, what, path, why):
        if what not in self.told:
            self.told.add(what)
            self.found.left_out.append((path, why))

    def _listing(self, path):
        """The entries of the folder at path: (name, is a folder, (device, inode), size,
        the real path of a link or None, the link's own (device, inode)). What is no regular file or folder is
        named as left out, once; hidden files stay out."""
        try:
            with os.scandir(path) as listing:
                names = sorted(entry.name for entry in listing)
        except OSError as e:
            self.found.refused.append((path, f"the folder cannot be read ({e.strerror})"))
            return []
        entries = []
        for name in names:
            full = os.path.join(path, name)
            try:
                info = os.lstat(full)
            except FileNotFoundError:
                self.found.refused.append((full, "it went away while the game was packed"))
                continue
            except OSError as e:
                self.found.refused.append((full, f"it cannot be read ({e.strerror})"))
                continue
            link = (info.st_dev, info.st_ino) if stat.S_ISLNK(info.st_mode) else None
            target = None
            if link is not None:
                try:
                    info = os.stat(full)
                    target = os.path.realpath(full)
                except OSError as e:
                    if not name.startswith("."):
                        if e.errno == errno.ENOENT:
                            self.found.left_out.append((full, "a link to nothing"))
                        elif e.errno == errno.ELOOP:
                            self.found.left_out.append((full, "a link that leads to itself"))
                        else:
                            self.found.refused.append((full, f"it cannot be read ({e.strerror})"))
                    continue
            folder = stat.S_ISDIR(info.st_mode)
            if not folder and name.startswith("."):
                continue
            if not folder and not stat.S_ISREG(info.st_mode):
                self.found.left_out.append((full, _kind(info.st_mode)))
                continue
            entries.append((name, folder, (info.st_dev, info.st_ino), info.st_size, target, link))
        # A folder's own files before its folders, as they come first in the archive's reach.
        return [entry for entry in entries if not entry[1]] + [entry for entry in entries if entry[1]]

    def _count(self, link):
        """Counts one more path; False once they pass max_paths, which refuses the link they came through."""
        self.paths += 1
        if self.paths <= self.max_paths:
            return True
        self.passed = True
        if link is None:
            self.found.refused.append((self.folder, f"the game holds more than {self.max_paths} files and "
                                                    "folders, the most a pack lists"))
        else:
            self.found.refused.append((link, f"the paths through this link take the game past {self.max_paths} "
                                             "files and folders, the most a pack lists (links that lead to one "
                                             "folder along two ways at each level double its paths)"))
        return False

    def _is_root_save(self, ident, real):
        if not self.root_saves or os.path.dirname(real) != self.real:
            return False
        if ident not in self.root_save:
            self.root_save[ident] = _head(real, len(SAVE_MARK)) == SAVE_MARK
        return self.root_save[ident]

    def run(self):
        try:
            info = os.stat(self.folder)
        except OSError as e:
            self.found.refused.append((self.folder, f"the folder cannot be read ({e.strerror})"))
            return
        root = (info.st_dev, info.st_ino)
        # (path, relative name, real path, archive, (device, inode), the innermost link on the path, entries)
        stack = [(self.folder, "", self.real, "main", root, None, iter(self._listing(self.folder)))]
        ancestors = {root}
        while stack and not self.passed:
            shown, relative, real, archive, _, through, entries = stack[-1]
            entry = next(entries, None)
            if entry is None:
                ancestors.discard(stack.pop()[4])
                continue
            name, folder, ident, size, target, link = entry
            path = os.path.join(shown, name)
            place_real = target if target is not None else real.rstrip("/") + "/" + name
            place = self._place(place_real)
            if folder:
                if not relative and name in self.skip:
                    continue
                if place in ("save", "skip") or ident in ancestors:
                    if link is not None:
                        self._tell(link, path, "it leads to the save folder, which stays out (--keep-save packs it)"
                                   if place == "save" else
                                   f"it leads to {_shown(self._in_game(place_real))}, which --skip leaves out"
                                   if place == "skip" else "a link to a folder it lies in (a loop)")
                    continue
                through = path if link is not None else through
                if not self._count(through):
                    break
                if ident not in self.listings:
                    self.listings[ident] = self._listing(path)
                stack.append((path, relative + name + "/", place_real, place or archive, ident, through,
                              iter(self.listings[ident])))
                ancestors.add(ident)
                continue
            if place in ("save", "skip") or self._is_root_save(ident, place_real):
                if link is not None and relative:
                    self._tell(link, path, f"it leads to {_shown(self._in_game(place_real))}, which --skip leaves "
                                           "out" if place == "skip" else
                                           "it leads to a save, which stays out (--keep-save packs it)")
                continue
            if ident in self.outputs:
                output, written = self.outputs[ident]
                if reads_as_archive(place_real):
                    self._tell(ident, path, f"it is the archive {_shown(output)}, which this tool writes")
                    continue
                if written:
                    self.found.overwritten.append((path, output))
                    continue
            self._add(path, relative + name, place or archive, ident, size, through)

    def _add(self, path, relative, archive, ident, size, through):
        name = entry_name(relative.replace("/", "\\"), self.codec)
        if name is None:
            self.found.refused.append((path, None))
            return
        if "\\" in relative:
            self.found.refused.append((path, "a pack cannot hold a name with \"\\\", which separates its folders"))
            return
        if self.name_limit is not None and len(name) > self.name_limit:
            self.found.refused.append((path, f"its name takes {len(name)} bytes in the pack, which holds names of "
                                             f"at most {self.name_limit} bytes (--version 0); later versions hold "
                                             "it"))
            return
        stored = self.files.get(ident)
        if stored is None:
            if ident in self.told:
                return
            try:
                # Opened, and only its head read, so that every file the tool cannot read is named now, before
                # anything is written; a FIFO put in its place since is not waited on.
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
            except OSError as e:
                self.told.add(ident)
                self.found.refused.append((path, "it went away while the game was packed" if e.errno == errno.ENOENT
                                           else f"it cannot be read ({e.strerror})"))
                return
            try:
                head = os.read(fd, 7)
            except OSError:
                head = b""  # named when its bytes are read
            finally:
                os.close(fd)
            if holds_archive(head, size):
                # An earlier pack left in the game: the engine reads an archive only as a file of its own.
                self._tell(ident, path, "it is a pack archive, and the engine never reads an archive from inside "
                                        "another (one an earlier pack left here can be removed)")
                return
            if self.size_limit is not None and self.totals[archive] + size > self.size_limit:
                self.told.add(ident)
                self.found.refused.append((path, _too_large(size, self.totals[archive], self.size_limit)))
                return
            stored = self.files[ident] = (archive, GameFile(path, size))
            self.totals[archive] += size
        if self._count(through):
            self.names[stored[0]].append(name)
            self.sources[stored[0]].append(stored[1])

    def entries(self, archive):
        """The archive's (name, GameFile) pairs in name order. Two files that take the same name are refused;
        one file that takes it along two paths is listed once."""
        names = self.names[archive]
        sources = self.sources[archive]
        order = sorted(range(len(names)), key=names.__getitem__)
        entries = []
        at = 0
        while at < len(order):
            end = at + 1
            while end < len(order) and names[order[end]] == names[order[at]]:
                end += 1
            files = []
            for i in order[at:end]:
                if sources[i] not in files:
                    files.append(sources[i])
            if len(files) == 1:
                entries.append((names[order[at]], files[0]))
            else:
                for file in files:
                    others = " and ".join(_shown(other.path) for other in files if other is not file)
                    self.found.refused.append((file.path, f"it takes the same name in the pack as {others}"))
            at = end
        return entries


def collect_archives(folder, skip=(), companion=(), saves=None, codec="utf-8", found=None, name_limit=None,
                     size_limit=None, outputs=None, max_paths=MAX_PATHS):
    """{"main": entries, "companion": entries}: every regular file below folder as (name, GameFile), under
    each path the game reaches it by, in name order; a file's bytes are stored once, every name of it pointing
    at them. Hidden files, the top folders named in skip, and the saves stay out: saves (save_folder()) names
    the save folder, or, when it is the game folder itself, the save files in it. The files below the top
    folders named in companion go to the companion. Names are written with the codec, the game's own encoding
    (game_settings()). Links are followed, wherever they lead; a path that leads into the save folder, a
    skipped folder, or a folder it lies in (a loop) is left out, its link named, and so is what is no regular
    file, and a pack archive (holds_archive()), which the engine never reads from inside another. A name the
    pack cannot hold (one the codec cannot write, one holding a backslash, which separates
    folders in a pack, one longer than name_limit bytes, or one written alike for two files) is refused, and so
    is a file that would take its archive's files past size_limit bytes, and the paths past max_paths. outputs
    {(device, inode): (path, written)} are the archives this run writes, or might have written before: one
    met in the folder is left out when it reads as an archive, else, when written, it is a file of the game
    that the archive would replace (found.overwritten). found (a Collected) receives what was left out or
    refused."""
    found = found if found is not None else Collected()
    walk = _Walk(folder, skip, companion, saves, codec, found, name_limit, size_limit, outputs, max_paths)
    walk.run()
    if walk.passed:
        return {"main": [], "companion": []}
    return {archive: walk.entries(archive) for archive in ("main", "companion")}


def collect(folder, skip=(), only=None, saves=None, codec="utf-8", found=None, name_limit=None, size_limit=None):
    """The main archive's entries of collect_archives(), or with only, the companion's of those folders."""
    archives = collect_archives(folder, skip, only or (), saves, codec, found, name_limit, size_limit)
    return archives["main" if only is None else "companion"]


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
as code page 932 writes "～", "－", "∥" (the engine finds both forms, loose and packed). Links are followed:
each path by which the game reaches a file is a name in the pack, and each real file's bytes are stored once,
every name of it pointing at them. A link that leads into the save folder, into a folder --skip leaves out
or to a folder it lies in (a loop) is left out and named, and so is what is no regular file (a FIFO, a
socket, a device, a link to nothing); a companion folder goes into the companion whatever the path to it.
A name the pack cannot hold is named and nothing is written: one that encoding cannot write, one holding a
backslash (the pack's separator), two files written alike, or, in version 0, a name over 260 bytes. So is a
file past the bytes a pack reaches, 4294967295 in version 0 and 2147483647 in the others, files and index
together (--companion moves folders into a pack of their own), and a game whose links give it more than
1048576 paths, files and folders together (links that lead to one folder along two ways at each level double
its paths): the link they pass the bound through is named.

The archives are written beside OUTPUT and take the place of the old ones only once whole, together with
the companion: a write that fails leaves them as they were. Once they are in place, a companion of OUTPUT that
this run does not write (OUTPUT.000 without --companion, OUTPUT.001 to OUTPUT.999), whose entries would win
over the new archive's, is removed and named. No pack archive in the game folder is packed (the engine never
reads one from inside another): each is left out and named. An OUTPUT that names another file of the game
folder is refused. A file that changes while it is packed is named, and nothing is written.

The game's saves stay out: the folder that SAVEPATH in "system.ini" names below the game folder, or, for a
game without SAVEPATH, the save files in the game folder itself; --keep-save packs them too."""


class _Refused(Exception):
    """An archive that cannot be written: (path, why)."""

    def __init__(self, path, why):
        super().__init__(why)
        self.path = path
        self.why = why


def _target(output):
    """The file an output archive replaces: a link to an archive is written through, any other link replaced
    (said on standard error). Raises _Refused for a folder or what is no regular file in the way."""
    try:
        info = os.lstat(output)
    except FileNotFoundError:
        return output
    if stat.S_ISLNK(info.st_mode):
        try:
            info = os.stat(output)
        except OSError:
            print(f"pack-game: {_shown(output)}: the link there leads nowhere; the archive takes its place",
                  file=sys.stderr)
            return output
        if stat.S_ISREG(info.st_mode) and reads_as_archive(output):
            return os.path.realpath(output)
        print(f"pack-game: {_shown(output)}: the link there leads to {_shown(os.path.realpath(output))}, no pack "
              "archive; the archive takes the link's place", file=sys.stderr)
        return output
    if stat.S_ISDIR(info.st_mode):
        raise _Refused(output, "it is a folder; name the archive to write")
    if not stat.S_ISREG(info.st_mode):
        raise _Refused(output, f"it is {_kind(info.st_mode)}; name the archive to write")
    return output


def _beside(target, what):
    """A new hidden file beside target, which the game's walk never packs: (path, descriptor)."""
    folder, name = os.path.split(os.path.abspath(target))
    while True:
        path = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.{what}")
        try:
            return path, os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue


def _write_beside(target, entries, version, key):
    """Writes the archive of entries beside target and flushes it to the disk; returns the new file's path."""
    path, fd = _beside(target, "new")
    try:
        try:
            os.fchmod(fd, stat.S_IMODE(os.stat(target).st_mode))  # the old archive's permissions
        except OSError:
            pass  # a new archive: those of a new file
        with os.fdopen(fd, "wb", buffering=PIECE) as out:
            write_archive(out, entries, version, key)
            out.flush()
            os.fsync(out.fileno())
    except BaseException:
        os.unlink(path)
        raise
    return path


def _sync_folder(path):
    try:
        fd = os.open(os.path.dirname(os.path.abspath(path)) or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _replace_together(written):
    """Renames each new file [(new, target)] over its target, all or none: every one but the last keeps the
    file it replaces beside it (a second name, else moved aside) until the last is in place, and a rename that
    fails puts back what those before it replaced. The files are whole on the disk before the first rename,
    so only the renames themselves, which take no room, can fail here; such a failure raises OSError naming
    the target."""
    done = []  # (target, the old file kept beside it, or None)
    try:
        for number, (new, target) in enumerate(written):
            kept = None
            try:
                if number < len(written) - 1 and os.path.lexists(target):
                    kept, fd = _beside(target, "old")
                    os.close(fd)
                    os.unlink(kept)
                    try:
                        os.link(target, kept, follow_symlinks=False)
                    except OSError:
                        os.replace(target, kept)  # a file system without second names
                os.replace(new, target)
            except OSError as e:
                if kept is not None and not os.path.lexists(target):
                    os.replace(kept, target)
                elif kept is not None:
                    os.unlink(kept)
                raise OSError(e.errno, e.strerror, target) from None
            done.append((target, kept))
    except BaseException:
        for target, kept in reversed(done):
            try:
                if kept is not None:
                    os.replace(kept, target)
                else:
                    os.unlink(target)
            except OSError as e:
                print(f"pack-game: {_shown(target)}: the old archive cannot be put back ({e.strerror})"
                      + (f"; it is kept as {_shown(kept)}" if kept is not None else ""), file=sys.stderr)
        raise
    for target, kept in done:
        if kept is not None:
            os.unlink(kept)
        _sync_folder(target)


COMPANIONS = 1000


def _remove_stale_companions(output, first):
    """Removes the companions of output from number first on, the archives an earlier run left there whose
    entries would win over the new archive's, and names each; 1 when one of them cannot be removed, else 0."""
    removed = False
    failed = False
    for number in range(first, COMPANIONS):
        path = f"{output}.{number:03d}"
        if not os.path.lexists(path) or not reads_as_archive(path):
            continue
        try:
            os.unlink(path)
        except FileNotFoundError:
            continue
        except OSError as e:
            print(f"pack-game: {_shown(path)}: cannot be removed ({e.strerror}): it is the companion of an earlier "
                  "pack, whose entries win over the new archive's; remove it", file=sys.stderr)
            failed = True
            continue
        removed = True
        print(f"pack-game: {_shown(path)}: removed: the companion of an earlier pack, whose entries would win over "
              "the new archive's", file=sys.stderr)
    if removed:
        _sync_folder(output)
    return 1 if failed else 0


def _outputs(paths, written):
    """{(device, inode): (path, written)} of the archives of these paths that exist."""
    found = {}
    for path in paths:
        try:
            info = os.stat(path)
        except OSError:
            continue
        if stat.S_ISREG(info.st_mode):
            found[(info.st_dev, info.st_ino)] = (path, path in written)
    return found


def _end_on_signals():
    """Ends on a request to end as on an interrupt, so that what was written beside the archives goes."""
    def end(number, frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end)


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
    _end_on_signals()
    paths = {"main": args.output, "companion": args.output + ".000"}
    writes = ["main", "companion"] if companion else ["main"]
    try:
        targets = {archive: _target(paths[archive]) for archive in writes}
    except _Refused as e:
        print(f"pack-game: {_shown(e.path)}: nothing written: {e.why}", file=sys.stderr)
        return 1
    real_folder = os.path.realpath(args.folder)
    for archive in writes:
        target = targets[archive]
        if (os.path.isfile(target) and _under(os.path.realpath(target), real_folder)
                and not reads_as_archive(target)):
            print(f"pack-game: {_shown(paths[archive])}: nothing written: it names a file of the game folder, "
                  "which the archive would replace; write the archive under another name", file=sys.stderr)
            return 1
    reach = size_limit(args.version)
    saves = None if args.keep_save else save_folder(args.folder, reach)
    codec = game_settings(args.folder, reach)[1]
    found = Collected()
    archives = collect_archives(
        args.folder, skip, companion, saves=saves, codec=codec, found=found,
        name_limit=NAME_FIELD if args.version == 0 else None, size_limit=reach,
        outputs=_outputs(paths.values(), [paths[archive] for archive in writes]))
    for path, why in found.left_out:
        print(f"pack-game: {_shown(path)}: left out: {why}", file=sys.stderr)
    for path, output in found.overwritten:
        print(f"pack-game: {_shown(output)}: nothing written: it names {_shown(path)}, a file of the game "
              "folder, which the archive would replace; write the archive under another name", file=sys.stderr)
    if found.refused:
        encoding = ("UTF-8, the encoding the game's names are read in" if codec == "utf-8" else
                    "Shift_JIS (code page 932), the encoding the game's names are read in (its system.ini "
                    "declares no CHARSET=UTF-8)")
        for path, why in found.refused:
            why = why or f"this name cannot be written in {encoding}"
            print(f"pack-game: {_shown(path)}: {why}", file=sys.stderr)
        print(f"pack-game: nothing written: rename or move the {len(found.refused)} file(s) above", file=sys.stderr)
        return 1
    if found.overwritten:
        return 1
    written = []
    writing = args.output
    try:
        try:
            os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
            # The companion first, so that the main archive, which the engine is given, changes last.
            for archive in reversed(writes):
                writing = paths[archive]
                written.append((_write_beside(targets[archive], archives[archive], args.version, key),
                                targets[archive]))
            writing = None
            _replace_together(written)
            written = []
        finally:
            for new, _ in written:
                try:
                    os.unlink(new)
                except FileNotFoundError:
                    pass  # renamed over its target, then replaced by the old archive again
    except ValueError as e:  # the index takes the files past what the fields reach
        print(f"pack-game: {_shown(args.output)}: nothing written: {e}", file=sys.stderr)
        return 1
    except Changed as e:
        print(f"pack-game: {_shown(e.path)}: {e.why}", file=sys.stderr)
        print("pack-game: nothing written: the archives are as they were; pack the game again once it holds still",
              file=sys.stderr)
        return 1
    except OSError as e:
        print(f"pack-game: {_shown(writing or e.filename or args.output)}: cannot be written ({e.strerror}): the "
              "archives are as they were", file=sys.stderr)
        return 1
    # Only now that the new archives are in place: a pack that failed has left the earlier one whole.
    return _remove_stale_companions(args.output, 1 if companion else 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
