#pragma once
// Internal to files/ and the version block it generates.
// The version block: the program's version information, carried in the ELF section
// ".sonilist_version" of the executable. Layout, numbers 32-bit in the ELF file's byte order:
//   magic "SONIVER\0" (8 bytes)
//   the fixed part, laid out as a Windows VS_FIXEDFILEINFO: signature 0xFEEF04BD, structure
//     version 0x00010000, file version high and low word pairs, product version likewise, flags
//     mask, flags, operating system, file type, file subtype, file date high, file date low
//   the string table: "key\0value\0" pairs, the first pair being "StringFileInfo\0<lang+cp>\0",
//     ended by an empty key.

#define SONILIST_VERSION_SECTION ".sonilist_version"
#define SONILIST_VERSION_MAGIC "SONIVER"
#define SONILIST_VERSION_SIGNATURE 0xFEEF04BDu
