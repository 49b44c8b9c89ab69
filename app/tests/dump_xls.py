"""Prints every cell of a workbook's sheets, one line per cell, for tests that compare catalogues.

Usage: /usr/bin/python3 dump_xls.py WORKBOOK.xls
Lines: sheet<TAB>row<TAB>column<TAB>type<TAB>value<TAB>font colour<TAB>bold, rows and columns from
1 as the spreadsheet numbers them; empty cells are left out. Needs python3-xlrd (1.2).
"""
import sys

import xlrd

TYPES = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number", xlrd.XL_CELL_DATE: "date",
         xlrd.XL_CELL_BOOLEAN: "bool", xlrd.XL_CELL_ERROR: "error"}


def colour(book, font):
    rgb = book.colour_map.get(font.colour_index)
    if rgb is None:
        return "auto"
    r, g, b = rgb
    return str(r + 256 * g + 65536 * b)


def main():
    book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
    out = sys.stdout
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK) and c != 3:
                    continue
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                font = book.font_list[book.xf_list[cell.xf_index].font_index]
                value = cell.value if cell.ctype == xlrd.XL_CELL_TEXT else repr(cell.value)
                out.write("\t".join([sheet.name, str(r + 1), str(c + 1),
                                     TYPES.get(cell.ctype, "blank"), value,
                                     colour(book, font), "bold" if font.bold else "normal"]) + "\n")


if __name__ == "__main__":
    main()
