#!/usr/bin/python3
"""Measures LibreOffice Calc's optimal column width for a few texts, to check our AutoFit against.

Starts a headless LibreOffice (Debian: libreoffice-calc-nogui, python3-uno), puts each text alone
in a column of a new sheet in the default font (Liberation Sans 10 pt), regular or bold, sets the
column to its optimal width, saves the sheet as .xls and prints, per text, the column width in
1/100 mm as Calc reports it and the BIFF8 COLINFO width (1/256 of the "0" width) that the .xls
holds (read back with python3-xlrd). The numbers printed are what tests/font_metrics_test.cpp
compares against.

Usage: /usr/bin/python3 sheet/tools/measure_lo_optimal_width.py [TEXTS.json]
(TEXTS.json: a list of [text, bold] pairs to measure instead of the built-in ones)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue

TEXTS = [
    ("0", False), ("00000", False), ("W", False), ("iii", False), ("x", True),
    ("Title", True), ("Artist", True), ("Hello World", False), ("Hello World", True),
    ("Ünïcödé Ærø", False), ("Größe & Maß", False), ("Ελληνικά", False), ("Кириллица", False),
    ("/home/ann/Music/Some Artist/Some Album/01 - Track.mp3", False),
    ("WWWWWWWWWWWWWWWWWWWW", True),
    ("iiiiiiiiiiiiiiiiiiiiiiiiiiiiii", False),
]


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def main():
    texts = TEXTS
    if len(sys.argv) > 1:
        with open(sys.argv[1], encoding="utf-8") as f:
            texts = [(t, bool(b)) for t, b in json.load(f)]
    work = tempfile.mkdtemp(prefix="lo_measure_")
    pipe = "lo_measure_%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
         "--invisible", "--norestore", "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(60):
            try:
                ctx = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.5)
        else:
            sys.exit("LibreOffice did not answer")
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                           (prop("Hidden", True),))
        sheet = doc.Sheets.getByIndex(0)
        for col, (text, bold) in enumerate(texts):
            cell = sheet.getCellByPosition(col, 0)
            cell.setString(text)
            if bold:
                cell.CharWeight = 150.0  # com.sun.star.awt.FontWeight.BOLD
            sheet.Columns.getByIndex(col).OptimalWidth = True
        widths = [sheet.Columns.getByIndex(c).Width for c in range(len(texts))]
        path = os.path.join(work, "widths.xls")
        doc.storeToURL(uno.systemPathToFileUrl(path), (prop("FilterName", "MS Excel 97"),))
        doc.close(True)

        import xlrd
        book = xlrd.open_workbook(path, formatting_info=True)
        colinfo = book.sheet_by_index(0).colinfo_map
        font0 = book.font_list[0]
        print("# default font: %s %d twips" % (font0.name, font0.height))
        for col, (text, bold) in enumerate(texts):
            biff = colinfo[col].width if col in colinfo else None
            print("%-55r bold=%d  width_1/100mm=%5d  colinfo=%s" % (text, bold, widths[col], biff))
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        office.terminate()
        office.wait(timeout=30)


if __name__ == "__main__":
    main()
