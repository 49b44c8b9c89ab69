#!/usr/bin/python3
"""Describes an .xls file as xlrd (formatting_info=True) reads it, one fact per line, for the
workbook tests:
  sheets NAME|NAME...            sheet names in order
  active INDEX                   the sheet shown when the file opens
  cell S R C TYPE VALUE          every non-empty cell (rows and columns from 0); TYPE text/date/
                                 number/other; VALUE as JSON. With --blanks, also every blank
                                 cell (formatted, without a value): TYPE blank, VALUE ""
  font S R C RRGGBB BOLD         colour ("auto": the automatic one) and bold face (1 or 0) of every
                                 cell listed
  format S R C CODE              number format of every date cell
  width S C WIDTH                COLINFO width of columns 0 to 15 of every sheet
  frozen S ROWS COLS             frozen panes
  selection S PANE ROW COL       SELECTION records, read from the raw records
  activepane S PANE
  name NAME SCOPE FORMULA        defined names
  filter S FIRSTROW LASTROW FIRSTCOL LASTCOL    the _FilterDatabase range (rows/cols from 0,
                                 last inclusive)
  streams NAME|NAME...           streams of the compound file

Usage: /usr/bin/python3 dump_workbook.py [--blanks] WORKBOOK.xls
"""
import argparse
import json
import struct

import xlrd
from xlrd import compdoc


def main(path, blanks):
    book = xlrd.open_workbook(path, formatting_info=True, on_demand=False)
    out = []
    out.append("sheets " + "|".join(book.sheet_names()))
    for si, sh in enumerate(book.sheets()):
        if sh.sheet_visible and sh.sheet_selected:
            out.append("active %d" % si)
        for r in range(sh.nrows):
            for c in range(sh.ncols):
                cell = sh.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY or (cell.ctype == xlrd.XL_CELL_BLANK and
                                                         not blanks):
                    continue
                kind = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_DATE: "date",
                        xlrd.XL_CELL_NUMBER: "number",
                        xlrd.XL_CELL_BLANK: "blank"}.get(cell.ctype, "other")
                out.append("cell %d %d %d %s %s" % (si, r, c, kind,
                                                     json.dumps(cell.value, ensure_ascii=False)))
                xf = book.xf_list[cell.xf_index]
                font = book.font_list[xf.font_index]
                rgb = book.colour_map.get(font.colour_index)
                colour = "auto" if rgb is None else "%02X%02X%02X" % rgb
                out.append("font %d %d %d %s %d" % (si, r, c, colour, 1 if font.weight >= 700 else 0))
                if kind == "date":
                    out.append("format %d %d %d %s" % (si, r, c, book.format_map[xf.format_key].format_str))
        for c in range(16):
            info = sh.colinfo_map.get(c)
            if info is not None:
                out.append("width %d %d %d" % (si, c, info.width))
        if sh.panes_are_frozen:
            out.append("frozen %d %d %d" % (si, sh.horz_split_pos, sh.vert_split_pos))
    for n in book.name_obj_list:
        text = n.result.text if n.result is not None else ""
        if n.builtin and n.name == "_FilterDatabase":
            ref = n.result.value[0].coords
            out.append("filter %d %d %d %d %d" % (ref[0], ref[2], ref[3] - 1, ref[4], ref[5] - 1))
        else:
            out.append("name %s %d %s" % (n.name, n.scope, text))

    data = open(path, "rb").read()
    doc = compdoc.CompDoc(data, logfile=open("/dev/null", "w"))
    stream = doc.get_named_stream("Workbook")
    names = []

    def walk(did, prefix):
        if did < 0:
            return
        d = doc.dirlist[did]
        walk(d.left_DID, prefix)
        names.append(prefix + d.name)
        if d.etype == 1:
            walk(d.root_DID, prefix + d.name + "/")
        walk(d.right_DID, prefix)
    walk(doc.dirlist[0].root_DID, "")
    out.append("streams " + "|".join(sorted(names)))

    # SELECTION and PANE records of each sheet substream.
    pos, sheet, depth = 0, -1, 0
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        body = stream[pos + 4:pos + 4 + size]
        if rtype == 0x0809:
            depth += 1
            if depth == 1:
                sheet += 1
        elif rtype == 0x000A:
            depth -= 1
        elif rtype == 0x001D and depth == 1:
            pane, row, col = struct.unpack_from("<BHH", body, 0)
            out.append("selection %d %d %d %d" % (sheet - 1, pane, row, col))
        elif rtype == 0x0041 and depth == 1:
            out.append("activepane %d %d" % (sheet - 1, body[8]))
        pos += 4 + size
    print("\n".join(out))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    # A blank cell carries a format only: the catalogue's rating column shows its font that way.
    parser.add_argument("--blanks", action="store_true", help="list blank cells too")
    parser.add_argument("workbook")
    args = parser.parse_args()
    main(args.workbook, args.blanks)
