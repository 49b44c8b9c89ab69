#!/usr/bin/python3
"""Builds the catalogue template Template.xlt with LibreOffice (headless, through UNO).

Usage: /usr/bin/python3 make_template.py OUTPUT.xlt [--extra]

The template holds one sheet, "Catalogue": bold headings in row 1 (A is the narrow selection column
headed "x"), an auto-filter over the headings and column I formatted as a date with time. LibreOffice
does not export a frozen pane from a hidden document, so make_template.sh freezes row 1 afterwards
with sheet_template_tool. --extra adds a second sheet and a defined name (used by the tests to show that nothing of a
template is lost).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import CellRangeAddress

HEADINGS = ["x", "Title", "Artist", "Rating", "Album", "Year", "Genre", "Track", "Created", "Path"]
# Column widths in 1/100 mm: A narrow, I wide enough for a date with time.
WIDTHS = [600, 5000, 4000, 1800, 4000, 1400, 2500, 1400, 3600, 9000]
DATE_TIME_FORMAT = "YYYY-MM-DD HH:MM:SS"
BOLD = 150.0  # com.sun.star.awt.FontWeight.BOLD


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(pipe, profile):
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
         "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    # A first start on a busy machine can take well over half a minute.
    for _ in range(1200):
        try:
            ctx = resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return office, ctx
        except Exception:
            if office.poll() is not None:
                raise SystemExit("soffice ended before it accepted a connection")
            time.sleep(0.1)
    office.kill()
    raise SystemExit("could not connect to soffice")


def build(desktop, output, extra):
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                       (prop("Hidden", True),))
    try:
        sheets = doc.Sheets
        while sheets.Count > 1:
            sheets.removeByName(sheets.ElementNames[-1])
        sheet = sheets.getByIndex(0)
        sheet.Name = "Catalogue"
        for col, text in enumerate(HEADINGS):
            cell = sheet.getCellByPosition(col, 0)
            cell.String = text
            cell.CharWeight = BOLD
        columns = sheet.Columns
        for col, width in enumerate(WIDTHS):
            columns.getByIndex(col).Width = width

        formats = doc.NumberFormats
        locale = uno.createUnoStruct("com.sun.star.lang.Locale")
        locale.Language, locale.Country = "en", "US"
        key = formats.queryKey(DATE_TIME_FORMAT, locale, False)
        if key < 0:
            key = formats.addNew(DATE_TIME_FORMAT, locale)
        created = sheet.getCellRangeByName("I2:I65536")
        created.NumberFormat = key

        area = CellRangeAddress()
        area.Sheet, area.StartColumn, area.StartRow, area.EndColumn, area.EndRow = 0, 0, 0, 9, 0
        unnamed = doc.getPropertyValue("UnnamedDatabaseRanges")
        unnamed.setByTable(area)
        unnamed.getByTable(0).AutoFilter = True

        if extra:
            sheets.insertNewByName("Notes", 1)
            notes = sheets.getByName("Notes")
            notes.getCellByPosition(0, 0).String = "Kept note"
            notes.getCellByPosition(1, 0).Value = 42
            notes.getCellByPosition(1, 1).Formula = "=B1*2"
            cell = uno.createUnoStruct("com.sun.star.table.CellAddress")
            doc.NamedRanges.addNewByName("KeptName", "$Notes.$A$1:$B$2", cell, 0)

        controller = doc.getCurrentController()
        controller.setActiveSheet(sheet)
        controller.select(sheet.getCellRangeByName("A2"))

        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(output)),
                       (prop("FilterName", "MS Excel 97 Vorlage/Template"),))
    finally:
        doc.close(True)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    output = sys.argv[1]
    extra = "--extra" in sys.argv[2:]
    work = tempfile.mkdtemp(prefix="sonilist-template-")
    office = None
    try:
        office, ctx = connect("sonilist_template_%d" % os.getpid(), os.path.join(work, "profile"))
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        try:
            build(desktop, output, extra)
        finally:
            try:
                desktop.terminate()
            except Exception:
                pass  # the bridge goes down with the office
    finally:
        if office is not None:
            try:
                office.wait(timeout=30)
            except subprocess.TimeoutExpired:
                office.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
