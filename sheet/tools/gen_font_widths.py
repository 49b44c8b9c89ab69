#!/usr/bin/python3
"""Generates sheet/font_widths.inc: the advance widths of Liberation Sans Regular and Bold (the
metric twins of Arial) for the code points AutoFit measures, so that building and running need
neither the fonts nor FreeType.

Reads the TrueType tables directly ('head' for units per em, 'hhea'/'hmtx' for the advances,
'cmap' formats 4 and 12 for the character map, the 'kern' feature's pair adjustments in 'GPOS',
which text layout applies by default) with the standard library only.

Regenerate (Debian package fonts-liberation provides the fonts):
  /usr/bin/python3 sheet/tools/gen_font_widths.py \\
      /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf \\
      /usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf > sheet/font_widths.inc
"""
import struct
import sys

# The blocks measured from the table; everything else takes font_metrics.cpp's fallback.
RANGES = [
    (0x0020, 0x007E),  # Basic Latin
    (0x00A0, 0x024F),  # Latin-1 Supplement, Latin Extended-A and -B
    (0x0250, 0x02FF),  # IPA, spacing modifier letters
    (0x0370, 0x03FF),  # Greek
    (0x0400, 0x052F),  # Cyrillic and its supplement
    (0x1E00, 0x1EFF),  # Latin Extended Additional (Vietnamese and others)
    (0x2000, 0x206F),  # General Punctuation
    (0x20A0, 0x20CF),  # Currency symbols
    (0x2100, 0x215F),  # Letterlike symbols, number forms
    (0x2190, 0x21FF),  # Arrows
    (0xFB00, 0xFB06),  # Latin ligatures
    (0xFFFD, 0xFFFD),  # Replacement character
]
MISSING = 0xFFFF  # no glyph in the font: the caller falls back


class Font:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        num_tables = struct.unpack(">H", self.data[4:6])[0]
        self.tables = {}
        for i in range(num_tables):
            tag, _, offset, length = struct.unpack(">4sIII", self.data[12 + 16 * i:28 + 16 * i])
            self.tables[tag.decode("latin-1")] = (offset, length)
        self.units_per_em = struct.unpack(">H", self.table("head")[18:20])[0]
        num_hmetrics = struct.unpack(">H", self.table("hhea")[34:36])[0]
        hmtx = self.table("hmtx")
        self.advances = [struct.unpack(">H", hmtx[4 * i:4 * i + 2])[0] for i in range(num_hmetrics)]
        self.cmap = self.read_cmap()
        self.version = self.name_record(5)

    def table(self, tag):
        offset, length = self.tables[tag]
        return self.data[offset:offset + length]

    def advance(self, glyph):
        return self.advances[min(glyph, len(self.advances) - 1)]

    def read_cmap(self):
        cmap = self.table("cmap")
        count = struct.unpack(">H", cmap[2:4])[0]
        best = None
        for i in range(count):
            platform, encoding, offset = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
            fmt = struct.unpack(">H", cmap[offset:offset + 2])[0]
            if platform == 3 and encoding == 10 and fmt == 12:
                best = (offset, fmt)
            elif platform == 3 and encoding == 1 and fmt == 4 and best is None:
                best = (offset, fmt)
        offset, fmt = best
        mapping = {}
        if fmt == 4:
            seg_x2 = struct.unpack(">H", cmap[offset + 6:offset + 8])[0]
            ends = offset + 14
            starts = ends + seg_x2 + 2
            deltas = starts + seg_x2
            range_offsets = deltas + seg_x2
            for s in range(seg_x2 // 2):
                end = struct.unpack(">H", cmap[ends + 2 * s:ends + 2 * s + 2])[0]
                start = struct.unpack(">H", cmap[starts + 2 * s:starts + 2 * s + 2])[0]
                delta = struct.unpack(">h", cmap[deltas + 2 * s:deltas + 2 * s + 2])[0]
                ro_at = range_offsets + 2 * s
                ro = struct.unpack(">H", cmap[ro_at:ro_at + 2])[0]
                for c in range(start, end + 1):
                    if c == 0xFFFF:
                        continue
                    if ro == 0:
                        g = (c + delta) & 0xFFFF
                    else:
                        at = ro_at + ro + 2 * (c - start)
                        g = struct.unpack(">H", cmap[at:at + 2])[0]
                        if g:
                            g = (g + delta) & 0xFFFF
                    if g:
                        mapping[c] = g
        else:
            groups = struct.unpack(">I", cmap[offset + 12:offset + 16])[0]
            for i in range(groups):
                start, end, glyph = struct.unpack(
                    ">III", cmap[offset + 16 + 12 * i:offset + 28 + 12 * i])
                for c in range(start, end + 1):
                    mapping[c] = glyph + c - start
        return mapping

    def name_record(self, name_id):
        name = self.table("name")
        count, strings = struct.unpack(">HH", name[2:6])
        for i in range(count):
            platform, _, _, nid, length, offset = struct.unpack(">6H", name[6 + 12 * i:18 + 12 * i])
            if nid == name_id and platform == 3:
                return name[strings + offset:strings + offset + length].decode("utf-16-be")
        return "?"

    def kerning(self, glyphs):
        """Pair kerning (font units) between the given glyphs, as the 'kern' feature's PairPos
        lookups give it (the first subtable that covers a pair decides)."""
        b = self.table("GPOS")
        u16 = lambda o: struct.unpack(">H", b[o:o + 2])[0]
        feature_list, lookup_list = u16(6), u16(8)
        lookups = set()
        for i in range(u16(feature_list)):
            rec = feature_list + 2 + 6 * i
            if b[rec:rec + 4] == b"kern":
                feature = feature_list + u16(rec + 4)
                for j in range(u16(feature + 2)):
                    lookups.add(u16(feature + 4 + 2 * j))
        subtables = []
        for index in sorted(lookups):
            lookup = lookup_list + u16(lookup_list + 2 + 2 * index)
            kind = u16(lookup)
            for k in range(u16(lookup + 4)):
                sub = lookup + u16(lookup + 6 + 2 * k)
                sub_kind = kind
                if kind == 9:  # extension
                    sub_kind = u16(sub + 2)
                    sub += struct.unpack(">I", b[sub + 4:sub + 8])[0]
                if sub_kind == 2:
                    subtables.append(self.pair_subtable(b, sub))
        pairs = {}
        wanted = set(glyphs)
        for g1 in wanted:
            for sub in subtables:
                if g1 not in sub["coverage"]:
                    continue
                if sub["format"] == 1:
                    for g2, value in sub["pairs"][sub["coverage"][g1]].items():
                        if g2 in wanted and (g1, g2) not in pairs:
                            pairs[(g1, g2)] = value
                    continue  # glyphs not listed may be found in a later subtable
                c1 = sub["class1"].get(g1, 0)
                if c1 >= len(sub["matrix"]):
                    continue
                row = sub["matrix"][c1]
                for g2 in wanted:
                    c2 = sub["class2"].get(g2, 0)
                    if c2 < len(row) and (g1, g2) not in pairs:
                        pairs[(g1, g2)] = row[c2]
                break
        return {k: v for k, v in pairs.items() if v}

    @staticmethod
    def pair_subtable(b, at):
        u16 = lambda o: struct.unpack(">H", b[o:o + 2])[0]
        s16 = lambda o: struct.unpack(">h", b[o:o + 2])[0]
        size = lambda fmt: 2 * bin(fmt & 0xFF).count("1")

        def x_advance(o, fmt):
            return s16(o + 2 * bin(fmt & 3).count("1")) if fmt & 4 else 0

        def coverage(o):
            out = {}
            if u16(o) == 1:
                for i in range(u16(o + 2)):
                    out[u16(o + 4 + 2 * i)] = i
            else:
                for i in range(u16(o + 2)):
                    start, end, first = struct.unpack(">HHH", b[o + 4 + 6 * i:o + 10 + 6 * i])
                    for g in range(start, end + 1):
                        out[g] = first + g - start
            return out

        def class_def(o):
            out = {}
            if u16(o) == 1:
                start = u16(o + 2)
                for i in range(u16(o + 4)):
                    out[start + i] = u16(o + 6 + 2 * i)
            else:
                for i in range(u16(o + 2)):
                    start, end, cls = struct.unpack(">HHH", b[o + 4 + 6 * i:o + 10 + 6 * i])
                    for g in range(start, end + 1):
                        out[g] = cls
            return out

        fmt, vf1, vf2 = u16(at), u16(at + 4), u16(at + 6)
        sub = {"format": fmt, "coverage": coverage(at + u16(at + 2))}
        if fmt == 1:
            sets = []
            for i in range(u16(at + 8)):
                ps = at + u16(at + 10 + 2 * i)
                rec = 2 + size(vf1) + size(vf2)
                sets.append({u16(ps + 2 + rec * j): x_advance(ps + 4 + rec * j, vf1)
                             for j in range(u16(ps))})
            sub["pairs"] = sets
        else:
            sub["class1"] = class_def(at + u16(at + 8))
            sub["class2"] = class_def(at + u16(at + 10))
            n1, n2 = u16(at + 12), u16(at + 14)
            rec = size(vf1) + size(vf2)
            sub["matrix"] = [[x_advance(at + 16 + (c1 * n2 + c2) * rec, vf1) for c2 in range(n2)]
                             for c1 in range(n1)]
        return sub

    def width(self, code_point):
        glyph = self.cmap.get(code_point)
        return MISSING if glyph is None else self.advance(glyph)


def kerning_pairs(font, code_points):
    by_glyph = {}
    for c in code_points:
        g = font.cmap.get(c)
        if g is not None:
            by_glyph.setdefault(g, []).append(c)
    pairs = []
    for (g1, g2), value in font.kerning(by_glyph.keys()).items():
        for c1 in by_glyph[g1]:
            for c2 in by_glyph[g2]:
                pairs.append((c1, c2, value))
    return sorted(pairs)


def emit_pairs(name, pairs):
    lines = ["constexpr KerningPair %s[] = {" % name]
    for i in range(0, len(pairs), 4):
        lines.append("    " + " ".join("{0x%04X, 0x%04X, %d}," % p for p in pairs[i:i + 4]))
    lines.append("};")
    return "\n".join(lines)


def emit_array(name, values):
    lines = ["constexpr std::uint16_t %s[] = {" % name]
    for i in range(0, len(values), 12):
        lines.append("    " + ", ".join("%d" % v for v in values[i:i + 12]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    regular, bold = Font(sys.argv[1]), Font(sys.argv[2])
    for f in (regular, bold):
        if f.units_per_em != 2048:
            sys.exit("expected 2048 units per em")
    out = [
        "// Generated by sheet/tools/gen_font_widths.py; do not edit.",
        "// Advance widths in font units (2048 per em) of Liberation Sans, the metric twin of",
        "// Arial: Regular %s, Bold %s." % (regular.version, bold.version),
        "// %d marks a code point without a glyph. Kerning pairs: the 'kern' feature of GPOS," % MISSING,
        "// sorted by first, then second code point.",
        "",
        "struct FontWidthRange {",
        "  char32_t first;",
        "  char32_t last;",
        "  std::uint32_t offset;  // index of `first` in the width arrays",
        "};",
        "",
        "constexpr FontWidthRange kFontWidthRanges[] = {",
    ]
    offset = 0
    reg_values, bold_values = [], []
    for first, last in RANGES:
        out.append("    {0x%04X, 0x%04X, %d}," % (first, last, offset))
        for c in range(first, last + 1):
            reg_values.append(regular.width(c))
            bold_values.append(bold.width(c))
        offset += last - first + 1
    out.append("};")
    out.append("")
    out.append(emit_array("kRegularWidths", reg_values))
    out.append("")
    out.append(emit_array("kBoldWidths", bold_values))
    out.append("")
    covered = [c for first, last in RANGES for c in range(first, last + 1)]
    out.append("struct KerningPair {")
    out.append("  char32_t first;")
    out.append("  char32_t second;")
    out.append("  std::int16_t value;  // font units, added to the first glyph's advance")
    out.append("};")
    out.append("")
    out.append(emit_pairs("kRegularKerning", kerning_pairs(regular, covered)))
    out.append("")
    out.append(emit_pairs("kBoldKerning", kerning_pairs(bold, covered)))
    out.append("")
    out.append("constexpr std::uint16_t kRegularNotdef = %d;" % regular.advance(0))
    out.append("constexpr std::uint16_t kBoldNotdef = %d;" % bold.advance(0))
    out.append("")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
