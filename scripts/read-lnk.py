#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk, the Shell Link format) starts.

Usage: scripts/read-lnk.py FILE
Prints three lines: target=PATH, arguments=TEXT, workdir=PATH (empty where
the shortcut holds none). The target is the link's local base path, or its
relative path when it has no link information. Exits with 1 on a file that
is not a shortcut.
"""
import struct
import sys

HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def read_lnk(data):
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C or data[4:20] != LINK_CLSID:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 0x4C
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    base_path = ""
    if flags & HAS_LINK_INFO:
        info_size, header_size, info_flags, _, base_offset = struct.unpack_from("<5I", data, pos)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24:
                unicode_offset = struct.unpack_from("<I", data, pos + 0x1C)[0]
                end = pos + unicode_offset
                while data[end:end + 2] != b"\0\0":
                    end += 2
                base_path = data[pos + unicode_offset:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", pos + base_offset)
                base_path = data[pos + base_offset:end].decode("mbcs" if sys.platform == "win32" else "latin-1")
        pos += info_size
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION):
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if flags & IS_UNICODE:
                strings[flag] = data[pos:pos + 2 * count].decode("utf-16-le").rstrip("\0")
                pos += 2 * count
            else:
                strings[flag] = data[pos:pos + count].decode("latin-1").rstrip("\0")
                pos += count
    return (base_path or strings.get(HAS_RELATIVE_PATH, ""),
            strings.get(HAS_ARGUMENTS, ""), strings.get(HAS_WORKING_DIR, ""))


def main():
    if len(sys.argv) != 2:
        print("usage: read-lnk.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        target, arguments, workdir = read_lnk(data)
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        print(f"read-lnk.py: {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    print(f"target={target}")
    print(f"arguments={arguments}")
    print(f"workdir={workdir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
