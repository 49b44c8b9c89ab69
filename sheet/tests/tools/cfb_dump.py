#!/usr/bin/python3
"""Lists a compound file with an independent reader, one line per storage or stream:
   <path> TAB <storage|stream> TAB <clsid hex> TAB <size> TAB <crc32 hex>
sorted by path. `olefile` mode reads with python3-olefile, raising on every defect it notices;
`xlrd` mode reads each stream with xlrd's own compound-document reader (the one that opens .xls
files) and fails on any warning it logs.
Usage: cfb_dump.py olefile|xlrd FILE"""
import io
import sys
import zlib


def dump_olefile(path):
    import olefile
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_POTENTIAL)
    lines = []
    for entry in ole.listdir(streams=True, storages=True):
        name = "/".join(entry)
        kind = ole.get_type(entry)
        clsid = ole.getclsid(entry).replace("-", "").lower()
        if kind == olefile.STGTY_STREAM:
            data = ole.openstream(entry).read()
            lines.append(f"{name}\tstream\t{clsid}\t{len(data)}\t{zlib.crc32(data):08x}")
        else:
            lines.append(f"{name}\tstorage\t{clsid}\t0\t0")
    root_clsid = ole.root.clsid.replace("-", "").lower()
    lines.append(f"\tstorage\t{root_clsid}\t0\t0")
    return sorted(lines)


def dump_xlrd(path):
    import olefile
    from xlrd import compdoc
    with open(path, "rb") as f:
        mem = f.read()
    log = io.StringIO()
    doc = compdoc.CompDoc(mem, logfile=log)
    lines = []
    ole = olefile.OleFileIO(path)
    for entry in ole.listdir(streams=True, storages=False):
        name = "/".join(entry)
        data = doc.get_named_stream(name)
        if data is None:
            raise SystemExit(f"xlrd finds no stream {name}")
        lines.append(f"{name}\t{len(data)}\t{zlib.crc32(bytes(data)):08x}")
    if log.getvalue():
        raise SystemExit("xlrd warns: " + log.getvalue())
    return sorted(lines)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    lines = dump_olefile(path) if mode == "olefile" else dump_xlrd(path)
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
