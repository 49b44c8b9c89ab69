#!/usr/bin/python3
"""The same 65,535 catalogue rows as workbook_bench.cpp, written with Debian's python3-xlwt, for
comparison. Prints the time to fill and save and the peak resident memory."""
import os
import resource
import sys
import tempfile
import time

import xlwt


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 65535
    start = time.perf_counter()
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Catalogue")
    date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss")
    green = xlwt.easyxf("font: bold on, color green")
    silver = xlwt.easyxf("font: bold on, color silver_ega")
    bold = xlwt.easyxf("font: bold on")
    for i in range(rows):
        r = i + 1
        sheet.write(r, 1, "Title %d" % i)
        sheet.write(r, 2, "Artist %d" % (i % 500))
        sheet.write(r, 4, "Album %d" % (i % 2000))
        sheet.write(r, 5, str(1960 + i % 60))
        sheet.write(r, 6, "Rock" if i % 2 else "Klassik")
        sheet.write(r, 7, str(i % 20 + 1))
        sheet.write(r, 8, 40000.0 + i / 100.0, date_style)
        sheet.write(r, 9, "/home/ann/Music/Artist %d/Album %d/Title %d.mp3" % (i % 500, i % 2000, i))
        style = bold if i % 3 == 2 else (silver if i % 3 else green)
        sheet.write(r, 3, "*" * (i % 5 + 1), style)
    fd, path = tempfile.mkstemp(suffix=".xls")
    os.close(fd)
    book.save(path)
    elapsed = time.perf_counter() - start
    size = os.path.getsize(path)
    os.remove(path)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print("xlwt: %d rows x 10 columns: %.0f ms, peak RSS %.1f MB, file %.1f MB"
          % (rows, elapsed * 1000, peak, size / 1e6))


if __name__ == "__main__":
    main()
