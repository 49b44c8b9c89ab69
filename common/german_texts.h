/*
 * Holds a fixed table of English texts paired with their German, for the messages, usage texts and
 * progress lines that the command-line tool and the window's startup print. The table is one
 * constexpr array of `TextTranslation` pairs, built at compile time, with no functions and no
 * mutable state, so any thread may read it at any time. Each pair's two views point into string
 * literals of static storage duration, so they stay valid for the whole life of the process.
 * Callers fill the `%1`, `%2`… placeholders after choosing a text, so the German keeps the same
 * numbered placeholders as its English, even where German word order moves them.
 */
#pragma once
// The German of Sonilist's texts outside the window (common/translate.h), keyed by their English.
// The test translate_tests fails while a text the sources pass to common::Tr has no entry here.
// The terms are the window's (app/translations/sonilist_de.ts): Katalog, Stammordner,
// Markierung, Bewertung, Medienbibliothek.

#include <string_view>

namespace common {

// One row of the table. The English side is the key the sources write and the German side is what
// is shown in its place. Both are plain views, so a row costs two pointer-and-length pairs and can
// be built in a constant expression.
struct TextTranslation {
  // The English exactly as the sources write it, including trailing newlines, the three-dot
  // endings and any placeholders. Line breaks are the `\n` escapes inside the literal, not the
  // wrapping of the source lines.
  std::string_view english;
  // The German for the English beside it. It carries the same `%n` placeholders, possibly in
  // another order. For example, "%1/%2 files  %3 files/s  %4 left" becomes "%1/%2 Dateien  %3
  // Dateien/s  noch %4", with all four placeholders still present. Quotation marks are the German
  // „…“ and an ending ellipsis is " …" with a space before it.
  std::string_view german;
};

// The array's length comes from its initializers, and `inline` gives it a single definition shared
// by every translation unit that includes the header. Singular and plural are separate keys, so
// the caller picks the English by count before translating: "Scanning: %1 folder, %2" and
// "Scanning: %1 folders, %2" are two rows, even though both map to the German "Ordner". Adjacent
// string literals join at compile time, so a long usage text split over many source lines is still
// a single key. For example, "one " followed by "row\n" is the key text "one row\n". Re-wrapping
// the source lines changes nothing, but moving a `\n` changes both the key and the printed layout.
// Some rows map a text to itself, such as "sonilist-cli: %1", so that every text passed for
// translation still has a row.
inline constexpr TextTranslation kGermanTexts[] = {
    {"Done.", "Fertig."},
    {"%1 mark kept", "%1 Markierung behalten"},
    {"%1 marks kept", "%1 Markierungen behalten"},
    {"%1 mark lost (its file is gone)", "%1 Markierung verloren (ihre Datei ist nicht mehr da)"},
    {"%1 marks lost (their files are gone)",
     "%1 Markierungen verloren (ihre Dateien sind nicht mehr da)"},
    {"%1 mark not kept (its file is not in this catalogue)",
     "%1 Markierung nicht behalten (ihre Datei ist nicht in diesem Katalog)"},
    {"%1 marks not kept (their files are not in this catalogue)",
     "%1 Markierungen nicht behalten (ihre Dateien sind nicht in diesem Katalog)"},
    {"%1 mark not kept (two files show its name alike)",
     "%1 Markierung nicht behalten (zwei Dateien zeigen ihren Namen gleich)"},
    {"%1 marks not kept (two files show each name alike)",
     "%1 Markierungen nicht behalten (je zwei Dateien zeigen ihren Namen gleich)"},
    {"%1 naming two files shown alike", "%1 mit einem Namen, den zwei Dateien gleich zeigen"},
    {"%1 length estimated", "%1 Länge geschätzt"},
    {"%1 lengths estimated", "%1 Längen geschätzt"},
    {"%1: length estimated", "%1: Länge geschätzt"},
    {"option '--columns' requires an argument", "Option „--columns“ erwartet ein Argument"},
    {"--columns names no column", "--columns nennt keine Spalte"},
    {"unknown column '%1' (see --list-columns)", "unbekannte Spalte „%1“ (siehe --list-columns)"},
    {"classic: A-J; default and all: A-S", "classic: A-J; default und all: A-S"},
    {"%1 file could not be read completely", "%1 Datei konnte nicht vollständig gelesen werden"},
    {"%1 files could not be read completely",
     "%1 Dateien konnten nicht vollständig gelesen werden"},
    {"Saved as %1", "Gespeichert als %1"},
    {"Saved as %1; no program to open it was found",
     "Gespeichert als %1; kein Programm zum Öffnen gefunden"},
    {"No program to open the workbook was found",
     "Kein Programm zum Öffnen der Arbeitsmappe gefunden"},
    {"No folder was given", "Kein Ordner angegeben"},
    {"Could not save the OpenDocument spreadsheet!",
     "Die OpenDocument-Tabelle konnte nicht gespeichert werden!"},
    {"Could not save the CSV file!", "Die CSV-Datei konnte nicht gespeichert werden!"},
    {"Could not save the Excel-Sheet!", "Die Excel-Tabelle konnte nicht gespeichert werden!"},
    {"Found %1 audio files, but an %2 has rows for at most %3: choose an .xlsx or .ods output (up "
     "to %4 files) or a .csv one.",
     "%1 Audiodateien gefunden, aber das Format %2 hat Zeilen für höchstens %3: Wählen Sie eine "
     "Ausgabe als .xlsx oder .ods (bis zu %4 Dateien) oder als .csv."},
    {"Found %1 audio files, but an %2 has rows for at most %3: choose a .csv output (any number "
     "of files), or catalogue the collection in parts.",
     "%1 Audiodateien gefunden, aber das Format %2 hat Zeilen für höchstens %3: Wählen Sie eine "
     "Ausgabe als .csv (beliebig viele Dateien) oder katalogisieren Sie die Sammlung in Teilen."},
    {"not a regular file", "keine reguläre Datei"},
    {"Excel template cannot be found!\n%1: %2", "Die Excel-Vorlage ist nicht zu finden!\n%1: %2"},
    {"Directory not found!\n%1", "Ordner nicht gefunden!\n%1"},
    {"Press ESC to Abort", "Mit Esc abbrechen"},
    {"Aborted!", "Abgebrochen!"},
    {"Reading ID3 Tags and ratings from WMP and fill to Excel...",
     "Lese ID3-Tags und Bewertungen und trage sie in die Excel-Tabelle ein …"},
    {"%1 file copied to %2", "%1 Datei nach %2 kopiert"},
    {"%1 files copied to %2", "%1 Dateien nach %2 kopiert"},
    {"%1 already there", "%1 schon vorhanden"},
    {"%1 not found", "%1 nicht gefunden"},
    {"%1 not a regular file", "%1 keine reguläre Datei"},
    {"%1 not regular files", "%1 keine regulären Dateien"},
    {"%1 not an audio file Sonilist catalogues", "%1 keine Audiodatei, die Sonilist katalogisiert"},
    {"%1 not audio files Sonilist catalogues", "%1 keine Audiodateien, die Sonilist katalogisiert"},
    {"%1 unreadable", "%1 nicht lesbar"},
    {"%1 failed", "%1 fehlgeschlagen"},
    {"%1 not copied", "%1 nicht kopiert"},
    {"the folder cannot be written to: %1", "in den Ordner kann nicht geschrieben werden: %1"},
    {"no path in row %1", "kein Pfad in Zeile %1"},
    {"not found: %1", "nicht gefunden: %1"},
    {"not a regular file: %1", "keine reguläre Datei: %1"},
    {"not an audio file Sonilist catalogues: %1",
     "keine Audiodatei, die Sonilist katalogisiert: %1"},
    {"unreadable (%1): %2", "nicht lesbar (%1): %2"},
    {"failed (%1): %2", "fehlgeschlagen (%1): %2"},
    {"not copied: %1", "nicht kopiert: %1"},
    {"No row of %1 is marked with an \"x\" in column A: nothing to copy.",
     "Keine Zeile von %1 ist in Spalte A mit einem „x“ markiert: Es gibt nichts zu kopieren."},
    {"Reading the marked rows of %1...", "Lese die markierten Zeilen von %1 …"},
    {"The catalogue %1 cannot be read: not enough memory is free.",
     "Der Katalog %1 kann nicht gelesen werden: Es ist nicht genug Speicher frei."},
    {"The folder %1 cannot be created: %2", "Der Ordner %1 kann nicht angelegt werden: %2"},
    {"%1 is not a folder.", "%1 ist kein Ordner."},
    {"Usage: sonilist-cli [--no-players] [--formats LIST] [--columns CHOICE] [--replace] [-q]\n"
     "                    [--] ROOT OUTPUT\n"
     "       sonilist-cli [-q] --copy-marked CATALOGUE FOLDER\n"
     "       sonilist-cli --sources\n"
     "       sonilist-cli --list-columns\n"
     "\n"
     "Builds a catalogue of every audio file under the folder ROOT and saves it as OUTPUT: one "
     "row\n"
     "per file with title, artist, rating, album, year, genre, track, creation date and full "
     "path,\n"
     "made from Template.xlt beside this program (or in ../share/sonilist). Ratings and library\n"
     "genres come from the first source that knows a file: the media library\n"
     "($SONILIST_MEDIA_LIBRARY, else $XDG_DATA_HOME/sonilist/medialibrary.sqlite), then the\n"
     "libraries of Rhythmbox, Strawberry, Clementine and Elisa at their default places (read\n"
     "only), then the file's own tag (POPM, TXXX FMPS_Rating; FMPS_RATING, RATING and the like in\n"
     "other formats) and its user.baloo.rating attribute.\n"
     "\n"
     "Audio files are MP3 (.mp3), FLAC (.flac), Ogg Vorbis (.ogg .oga), Opus (.opus), MP4 audio\n"
     "(.m4a .m4b .mp4), WMA (.wma), WAV (.wav) and AIFF (.aif .aiff), any letter case; each file "
     "is\n"
     "read by what its bytes hold, whatever its name says. --formats narrows the walk to some.\n"
     "\n"
     "Options:\n"
     "  --columns CHOICE  the catalogue's columns: default (A-S: the classic ones, then length,\n"
     "                  format, bitrate, sample rate, bit depth, channels, size, album artist,\n"
     "                  disc), classic (A-J, today's catalogue exactly), all, or a list of\n"
     "                  headings or letters (\"Title,Length,Size\" or \"B,K,Q\"; x and Path\n"
     "                  are always there)\n"
     "  --list-columns  list every column and what it holds, and exit\n"
     "  --no-players    leave the players' libraries out of the run\n"
     "  --formats LIST  catalogue only these formats: names joined by commas from mp3, flac,\n"
     "                  ogg, opus, m4a, wma, wav, aiff, or all (the default)\n"
     "  --replace       replace an OUTPUT that cannot be read as a catalogue (its marks are lost)\n"
     "  -q, --quiet     no progress bar\n"
     "  --sources       show where ratings come from (what was found, and where) and exit\n"
     "  -h, --help      show this text\n"
     "  -V, --version   show the program's version\n"
     "\n"
     "OUTPUT's extension (in any letter case) picks the format: .xls or none an Excel 97-2003\n"
     "workbook, which holds up to 65,535 files; .xlsx an Excel workbook and .ods an OpenDocument\n"
     "spreadsheet, up to 1,048,575 each; .csv comma-separated text in UTF-8, any number. Any "
     "other\n"
     "extension is refused. When ROOT has more files than the format holds, nothing is read or\n"
     "written (exit status 1). When OUTPUT is a catalogue already (any of the four, saved by any\n"
     "program), the rows marked \"x\" in its column A keep their marks in the new one; marked\n"
     "files that are gone are listed at the end. When OUTPUT is a file that cannot be read as a\n"
     "catalogue (damaged, not readable, no workbook), its marks cannot be kept: the run stops\n"
     "before the walk, names the file and the reason and leaves it as it is (exit status 1),\n"
     "unless --replace is given.\n"
     "\n"
     "A progress bar on standard error shows files done / total, the rate and the time left, as\n"
     "wide as the terminal; into a file or pipe, a line every five seconds instead.\n"
     "Ctrl+C aborts the run at any moment before the saved workbook takes the place of OUTPUT;\n"
     "nothing is saved then. The workbook is saved, not opened. An OUTPUT that cannot be written\n"
     "(its folder missing or read-only, a folder of that name) is reported before the walk.\n"
     "A file that could not be read completely still gets its row (name, date, path and what was\n"
     "read); the closing line counts such files and each is listed below it once, with all its\n"
     "reasons.\n"
     "While a file is read, threads open the next files and read their start ahead; more of them\n"
     "work while the run waits for the disk, so that it gets several requests at once, and one or\n"
     "two while the files come from memory. $SONILIST_READ_AHEAD sets the most (0: none, default\n"
     "16).\n"
     "\n"
     "--copy-marked copies the files of every row marked \"x\" in column A of a saved catalogue\n"
     "(.xls, .xlsx, .ods or .csv; the path is taken from the column headed \"Path\", else\n"
     "column J)\n"
     "into FOLDER, created when missing. Nothing is overwritten: a file of the same name and\n"
     "content counts as already there, another name gets \" (2)\", \" (3)\"... before its\n"
     "extension. Files that could not be copied are listed. Ctrl+C stops the copy (a file half\n"
     "copied is removed).\n"
     "\n"
     "Examples:\n"
     "  sonilist-cli ~/Music ~/Collection.xlsx\n"
     "  sonilist-cli --formats flac,ogg ~/Music ~/Lossless.ods\n"
     "  sonilist-cli --copy-marked ~/Collection.xlsx /media/ann/STICK/Best\n"
     "\n"
     "Exit status: 0 done; 1 an error (the message says which; a workbook that could not be saved\n"
     "included; for --copy-marked, any marked file that is not in FOLDER); 2 wrong arguments;\n"
     "130 aborted with Ctrl+C.\n",
     "Aufruf: sonilist-cli [--no-players] [--formats LIST] [--columns CHOICE] [--replace] [-q]\n"
     "                     [--] ROOT OUTPUT\n"
     "        sonilist-cli [-q] --copy-marked CATALOGUE FOLDER\n"
     "        sonilist-cli --sources\n"
     "        sonilist-cli --list-columns\n"
     "\n"
     "Erstellt einen Katalog aller Audiodateien unter dem Stammordner ROOT und speichert ihn\n"
     "als OUTPUT: eine Zeile je Datei mit Titel, Interpret, Bewertung, Album, Jahr, Genre,\n"
     "Titelnummer, Erstellungsdatum und vollem Pfad, nach der Vorlage Template.xlt neben diesem\n"
     "Programm (oder in ../share/sonilist). Bewertungen und Genres der Bibliotheken kommen aus\n"
     "der ersten Quelle, die eine Datei kennt: der Medienbibliothek ($SONILIST_MEDIA_LIBRARY,\n"
     "sonst $XDG_DATA_HOME/sonilist/medialibrary.sqlite), dann den Bibliotheken von Rhythmbox,\n"
     "Strawberry, Clementine und Elisa an ihren üblichen Orten (nur gelesen), dann dem Tag der\n"
     "Datei selbst (POPM, TXXX FMPS_Rating; FMPS_RATING, RATING und dergleichen in anderen\n"
     "Formaten) und ihrem Attribut user.baloo.rating.\n"
     "\n"
     "Audiodateien sind MP3 (.mp3), FLAC (.flac), Ogg Vorbis (.ogg .oga), Opus (.opus), MP4-Audio\n"
     "(.m4a .m4b .mp4), WMA (.wma), WAV (.wav) und AIFF (.aif .aiff), gleich ob groß oder klein\n"
     "geschrieben; jede Datei wird nach dem gelesen, was ihre Bytes enthalten, gleich, was ihr\n"
     "Name sagt. --formats beschränkt das Durchsuchen auf einige davon.\n"
     "\n"
     "Optionen:\n"
     "  --columns CHOICE  die Spalten des Katalogs: default (A-S: die klassischen, dann Länge,\n"
     "                  Format, Bitrate, Abtastrate, Bittiefe, Kanäle, Größe, Album-Interpret,\n"
     "                  CD), classic (A-J, genau der bisherige Katalog), all oder eine Liste von\n"
     "                  Überschriften oder Buchstaben („Title,Length,Size“ oder „B,K,Q“; x und "
     "Path\n"
     "                  sind immer dabei)\n"
     "  --list-columns  alle Spalten und ihren Inhalt auflisten und beenden\n"
     "  --no-players    die Bibliotheken der Musikprogramme nicht lesen\n"
     "  --formats LIST  nur diese Formate katalogisieren: Namen durch Kommas getrennt aus mp3,\n"
     "                  flac, ogg, opus, m4a, wma, wav, aiff, oder all (die Vorgabe)\n"
     "  --replace       ein OUTPUT ersetzen, das sich nicht als Katalog lesen lässt (seine\n"
     "                  Markierungen gehen verloren)\n"
     "  -q, --quiet     keinen Fortschrittsbalken zeigen\n"
     "  --sources       zeigen, woher die Bewertungen kommen (was wo gefunden wurde), und beenden\n"
     "  -h, --help      diesen Text zeigen\n"
     "  -V, --version   die Version des Programms zeigen\n"
     "\n"
     "Die Endung von OUTPUT (gleich ob groß oder klein geschrieben) wählt das Format: .xls oder\n"
     "keine eine Excel-97-2003-Arbeitsmappe, die bis zu 65.535 Dateien fasst; .xlsx eine\n"
     "Excel-Arbeitsmappe und .ods eine OpenDocument-Tabelle, je bis zu 1.048.575; .csv\n"
     "kommagetrennter Text in UTF-8, beliebig viele. Jede andere Endung wird abgelehnt. Hat ROOT\n"
     "mehr Dateien, als das Format fasst, wird nichts gelesen oder geschrieben (Rückgabewert 1).\n"
     "Ist OUTPUT schon ein Katalog (eines der vier Formate, von einem beliebigen Programm\n"
     "gespeichert), behalten die in Spalte A mit „x“ markierten Zeilen ihre Markierungen im\n"
     "neuen; markierte Dateien, die nicht mehr da sind, werden am Ende aufgeführt. Ist OUTPUT\n"
     "eine Datei, die sich nicht als Katalog lesen lässt (beschädigt, nicht lesbar, keine\n"
     "Arbeitsmappe), lassen sich ihre Markierungen nicht behalten: Der Lauf hält vor dem\n"
     "Durchsuchen an, nennt die Datei und den Grund und lässt sie, wie sie ist (Rückgabewert 1),\n"
     "außer mit --replace.\n"
     "\n"
     "Ein Fortschrittsbalken auf der Standardfehlerausgabe zeigt erledigte / alle Dateien, das\n"
     "Tempo und die verbleibende Zeit, so breit wie das Terminal; in eine Datei oder Pipe\n"
     "stattdessen alle fünf Sekunden eine Zeile. Strg+C bricht den Lauf jederzeit ab, bevor die\n"
     "gespeicherte Arbeitsmappe an die Stelle von OUTPUT tritt; dann wird nichts gespeichert.\n"
     "Die Arbeitsmappe wird gespeichert, nicht geöffnet. Ein OUTPUT, das sich nicht schreiben\n"
     "lässt (sein Ordner fehlt oder ist schreibgeschützt, ein Ordner dieses Namens), wird vor\n"
     "dem Durchsuchen gemeldet. Eine Datei, die nicht vollständig gelesen werden konnte, bekommt\n"
     "trotzdem ihre Zeile (Name, Datum, Pfad und was gelesen wurde); die Schlusszeile zählt\n"
     "solche Dateien, und jede wird darunter einmal mit all ihren Gründen aufgeführt. Während\n"
     "eine Datei gelesen wird, öffnen Threads die nächsten Dateien und lesen ihren Anfang\n"
     "voraus; mehr davon, solange der Lauf auf die Festplatte wartet, damit sie mehrere Anfragen\n"
     "zugleich bekommt, und ein oder zwei, wenn die Dateien aus dem Speicher kommen.\n"
     "$SONILIST_READ_AHEAD legt die Höchstzahl fest (0: keine, Vorgabe 16).\n"
     "\n"
     "--copy-marked kopiert die Dateien aller in Spalte A mit „x“ markierten Zeilen eines\n"
     "gespeicherten Katalogs (.xls, .xlsx, .ods oder .csv; der Pfad kommt aus der Spalte mit der\n"
     "Überschrift „Path“, sonst aus Spalte J) nach FOLDER, das angelegt wird, wenn es fehlt.\n"
     "Nichts wird überschrieben: Eine Datei gleichen Namens und Inhalts gilt als schon\n"
     "vorhanden, ein anderer Name bekommt „ (2)“, „ (3)“ … vor seiner Endung. Dateien, die nicht\n"
     "kopiert werden konnten, werden aufgeführt. Strg+C beendet das Kopieren (eine halb kopierte\n"
     "Datei wird entfernt).\n"
     "\n"
     "Beispiele:\n"
     "  sonilist-cli ~/Musik ~/Sammlung.xlsx\n"
     "  sonilist-cli --formats flac,ogg ~/Musik ~/Verlustfrei.ods\n"
     "  sonilist-cli --copy-marked ~/Sammlung.xlsx /media/ann/STICK/Beste\n"
     "\n"
     "Rückgabewert: 0 fertig; 1 ein Fehler (die Meldung sagt, welcher; auch eine Arbeitsmappe,\n"
     "die nicht gespeichert werden konnte; bei --copy-marked jede markierte Datei, die nicht in\n"
     "FOLDER ist); 2 falsche Argumente; 130 mit Strg+C abgebrochen.\n"},
    {"Usage: sonilist [-h | --help] [-V | --version] [Qt options] [FOLDER [OUTPUT]]\n"
     "\n"
     "Opens Sonilist's window, which builds a spreadsheet catalogue of a music collection: every\n"
     "audio file (MP3, FLAC, Ogg Vorbis, Opus, MP4 audio, WMA, WAV, AIFF) under a root folder\n"
     "gets a row in a new catalogue (.xls, .xlsx, .ods or .csv)\n"
     "made from Template.xlt beside this program (or in ../share/sonilist), saved at the path\n"
     "chosen and opened in the desktop's spreadsheet program. sonilist-cli makes the same\n"
     "catalogue from a terminal.\n"
     "\n"
     "FOLDER, when given, is the root folder and OUTPUT the catalogue's path; otherwise the "
     "window\n"
     "starts with those of its last use (kept in ~/.config/sonilist/sonilist.conf).\n"
     "\n"
     "Options:\n"
     "  -h, --help      show this text\n"
     "  -V, --version   show the program's version\n"
     "Qt's own options (such as -platform offscreen) are taken as well.\n",
     "Aufruf: sonilist [-h | --help] [-V | --version] [Qt-Optionen] [FOLDER [OUTPUT]]\n"
     "\n"
     "Öffnet das Fenster von Sonilist, das einen Tabellenkatalog einer Musiksammlung erstellt:\n"
     "Jede Audiodatei (MP3, FLAC, Ogg Vorbis, Opus, MP4-Audio, WMA, WAV, AIFF) unter einem\n"
     "Stammordner bekommt eine Zeile in einem neuen Katalog (.xls, .xlsx, .ods oder .csv), der\n"
     "nach der Vorlage Template.xlt neben diesem Programm (oder in ../share/sonilist) entsteht,\n"
     "unter dem gewählten Pfad gespeichert und im Tabellenprogramm des Desktops geöffnet wird.\n"
     "sonilist-cli erstellt denselben Katalog im Terminal.\n"
     "\n"
     "FOLDER ist, wenn angegeben, der Stammordner und OUTPUT der Pfad des Katalogs; sonst beginnt\n"
     "das Fenster mit denen seiner letzten Verwendung (gespeichert in\n"
     "~/.config/sonilist/sonilist.conf).\n"
     "\n"
     "Optionen:\n"
     "  -h, --help      diesen Text zeigen\n"
     "  -V, --version   die Version des Programms zeigen\n"
     "Qts eigene Optionen (etwa -platform offscreen) werden ebenfalls angenommen.\n"},
    {"sonilist-cli: error: %1", "sonilist-cli: Fehler: %1"},
    {"sonilist-cli: warning: %1", "sonilist-cli: Warnung: %1"},
    {"Created the folder %1", "Ordner %1 angelegt"},
    {"%1/%2 files", "%1/%2 Dateien"},
    {"sonilist-cli: error: not enough memory to copy the marked files",
     "sonilist-cli: Fehler: nicht genug Speicher, um die markierten Dateien zu kopieren"},
    {"Scanning: %1 folder, %2", "Durchsuche: %1 Ordner, %2"},
    {"Scanning: %1 folders, %2", "Durchsuche: %1 Ordner, %2"},
    {"No audio files under %1 (looked for: %2)", "Keine Audiodateien unter %1 (gesucht: %2)"},
    {"%1/%2 files  %3 files/s  %4 left", "%1/%2 Dateien  %3 Dateien/s  noch %4"},
    {"Ratings and library genres come from the first of these that knows a file:",
     "Bewertungen und Genres der Bibliotheken kommen aus der ersten dieser Quellen, die eine Datei "
     "kennt:"},
    {"not found", "nicht gefunden"},
    {"skipped (%1)", "übersprungen (%1)"},
    {"read", "gelesen"},
    {"read of %1 songs", "gelesen, %1 Titel"},
    {"%1 rated", "%1 bewertet"},
    {"%1 rated of %2 songs", "%1 von %2 Titeln bewertet"},
    {"the file's own tag: POPM, else TXXX FMPS_Rating",
     "der Tag der Datei selbst: POPM, sonst TXXX FMPS_Rating"},
    {"the file's attribute user.baloo.rating", "das Attribut user.baloo.rating der Datei"},
    {"--sources and --copy-marked cannot be combined",
     "--sources und --copy-marked lassen sich nicht kombinieren"},
    {"unrecognized option '%1'", "unbekannte Option „%1“"},
    {"extra operand '%1'", "zusätzlicher Operand „%1“"},
    {"--copy-marked expects CATALOGUE and FOLDER", "--copy-marked erwartet CATALOGUE und FOLDER"},
    {"missing ROOT and OUTPUT", "ROOT und OUTPUT fehlen"},
    {"missing OUTPUT after '%1'", "OUTPUT fehlt nach „%1“"},
    {"option '--formats' requires a list (mp3, flac, ogg, opus, m4a, wma, wav, aiff or all)",
     "Option „--formats“ erwartet eine Liste (mp3, flac, ogg, opus, m4a, wma, wav, aiff oder all)"},
    {"unknown format in '--formats %1': the names are mp3, flac, ogg, opus, m4a, wma, wav, aiff, "
     "or all",
     "unbekanntes Format in „--formats %1“: Die Namen sind mp3, flac, ogg, opus, m4a, wma, wav, "
     "aiff oder all"},
    {"There's a problem with your Media Player! The Application will close now!",
     "Es gibt ein Problem mit Ihrem Medienprogramm! Die Anwendung wird jetzt beendet!"},
    {"SONILIST_READ_AHEAD must be a number of threads from 0 to 64",
     "SONILIST_READ_AHEAD muss eine Zahl von Threads von 0 bis 64 sein"},
    {"%1: marked, but %2; the mark was not kept",
     "%1: markiert, aber %2; die Markierung wurde nicht behalten"},
    {"the file is gone", "die Datei ist nicht mehr da"},
    {"the file is not in this catalogue", "die Datei ist nicht in diesem Katalog"},
    {"two files show this name alike (rename one, then mark it again)",
     "zwei Dateien zeigen diesen Namen gleich (eine umbenennen, dann wieder markieren)"},
    {"sonilist-cli: error: not enough memory", "sonilist-cli: Fehler: nicht genug Speicher"},
    {"sonilist-cli: %1", "sonilist-cli: %1"},
    {"Try 'sonilist-cli --help' for more information.",
     "„sonilist-cli --help“ liefert weitere Informationen."},
    {"sonilist: unexpected argument '%1'", "sonilist: unerwartetes Argument „%1“"},
    {"Try 'sonilist --help' for more information.",
     "„sonilist --help“ liefert weitere Informationen."},
    {"sonilist: not enough memory", "sonilist: nicht genug Speicher"},
    {"Reading the marks of %1...", "Lese die Markierungen von %1 …"},
    {"Nothing saved: %1 was kept", "Nichts gespeichert: %1 wurde behalten"},
    {"replaced (--replace); its marks are lost",
     "ersetzt (--replace); seine Markierungen sind verloren"},
    {"Its marks cannot be kept; give --replace to replace it all the same.",
     "Seine Markierungen lassen sich nicht behalten; mit --replace wird er trotzdem ersetzt."},
};

}  // namespace common
