#!/usr/bin/python3
"""Describes an .xlsx file as openpyxl reads it, one fact per line, in the words of
dump_workbook.py (so that the tests compare the two formats line by line):
  sheets NAME|NAME...            sheet names in order
  active INDEX                   the sheet shown when the file opens
  cell S R C TYPE VALUE          every non-empty cell (rows and columns from 0); TYPE text/date/
                                 number/other; VALUE as JSON (a date as its serial number)
  font S R C RRGGBB BOLD         colour ("auto" for none or a theme colour) and bold face
  format S R C CODE              number format of every date cell
  width S C WIDTH                column width of columns 0 to 15 in 1/256 of a character
  frozen S ROWS COLS             frozen panes
  activecell S ROW COL           the selection's active cell
  filter S FIRSTROW LASTROW FIRSTCOL LASTCOL    the auto-filter's range (from 0, last inclusive)
"""
import datetime
import json
import sys

import openpyxl
from openpyxl.utils.cell import column_index_from_string, coordinate_from_string, range_boundaries

EPOCH = datetime.datetime(1899, 12, 30)


def cell_index(ref):
    letters, row = coordinate_from_string(ref)
    return row - 1, column_index_from_string(letters) - 1


def main(path):
    book = openpyxl.load_workbook(path)
    out = ["sheets " + "|".join(book.sheetnames)]
    out.append("active %d" % book.index(book.active))
    for si, sh in enumerate(book.worksheets):
        for row in sh.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                r, c = cell.row - 1, cell.column - 1
                value = cell.value
                if isinstance(value, datetime.datetime):
                    kind, value = "date", (value - EPOCH).total_seconds() / 86400
                elif isinstance(value, str):
                    kind = "text"
                elif isinstance(value, (int, float)) and not isinstance(value, bool):
                    kind, value = "number", float(value)
                else:
                    kind = "other"
                out.append("cell %d %d %d %s %s" % (si, r, c, kind,
                                                     json.dumps(value, ensure_ascii=False)))
                colour = cell.font.color
                rgb = colour.rgb[-6:] if colour is not None and colour.type == "rgb" else "auto"
                out.append("font %d %d %d %s %d" % (si, r, c, rgb, 1 if cell.font.b else 0))
                if kind == "date":
                    out.append("format %d %d %d %s" % (si, r, c, cell.number_format))
        for c in range(16):
            for dim in sh.column_dimensions.values():
                if dim.min is not None and dim.min <= c + 1 <= dim.max and dim.customWidth:
                    out.append("width %d %d %d" % (si, c, round(dim.width * 256)))
                    break
        if sh.freeze_panes:
            r, c = cell_index(sh.freeze_panes)
            out.append("frozen %d %d %d" % (si, r, c))
        selection = sh.sheet_view.selection
        if selection and selection[0].activeCell:
            r, c = cell_index(selection[0].activeCell)
            out.append("activecell %d %d %d" % (si, r, c))
        if sh.auto_filter.ref:
            c1, r1, c2, r2 = range_boundaries(sh.auto_filter.ref)
            out.append("filter %d %d %d %d %d" % (si, r1 - 1, r2 - 1, c1 - 1, c2 - 1))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
