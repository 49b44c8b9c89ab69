#pragma once
// The German of Sonilist's texts outside the window (common/translate.h), keyed by their English.
// The test translate_tests fails while a text the sources pass to common::Tr has no entry here.
// The terms are the window's (app/translations/sonilist_de.ts): Katalog, Stammordner,
// Markierung, Bewertung, Medienbibliothek.

#include <string_view>

namespace common {

struct TextTranslation {
  std::string_view english;
  std::string_view german;
};

inline constexpr TextTranslation kGermanTexts[] = {
    {"Done.", "Fertig."},
    {"%1 mark kept", "%1 Markierung behalten"},
    {"%1 marks kept", "%1 Markierungen behalten"},
    {"%1 mark lost (its file is gone)", "%1 Markierung verloren (ihre Datei ist nicht mehr da)"},
    {"%1 marks lost (their files are gone)",
     "%1 Markierungen verloren (ihre Dateien sind nicht mehr da)"},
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
    {"Found %1 MP3 files, but an %2 has rows for at most %3: choose an .xlsx or .ods output (up to "
     "%4 files) or a .csv one.",
     "%1 MP3-Dateien gefunden, aber das Format %2 hat Zeilen für höchstens %3: Wählen Sie eine "
     "Ausgabe als .xlsx oder .ods (bis zu %4 Dateien) oder als .csv."},
    {"Found %1 MP3 files, but an %2 has rows for at most %3: choose a .csv output (any number of "
     "files), or catalogue the collection in parts.",
     "%1 MP3-Dateien gefunden, aber das Format %2 hat Zeilen für höchstens %3: Wählen Sie eine "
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
    {"%1 not an MP3 file", "%1 keine MP3-Datei"},
    {"%1 not MP3 files", "%1 keine MP3-Dateien"},
    {"%1 unreadable", "%1 nicht lesbar"},
    {"%1 failed", "%1 fehlgeschlagen"},
    {"%1 not copied", "%1 nicht kopiert"},
    {"the folder cannot be written to: %1", "in den Ordner kann nicht geschrieben werden: %1"},
    {"no path in row %1", "kein Pfad in Zeile %1"},
    {"not found: %1", "nicht gefunden: %1"},
    {"not a regular file: %1", "keine reguläre Datei: %1"},
    {"not an MP3 file: %1", "keine MP3-Datei: %1"},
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
    {"Usage: sonilist-cli [--no-players] [--replace] [-q] [--] ROOT OUTPUT\n       sonilist-cli "
     "[-q] --copy-marked CATALOGUE FOLDER\n       sonilist-cli --sources\n\nBuilds a catalogue of "
     "every *.mp3 file under the folder ROOT and saves it as OUTPUT: one row\nper file with title, "
     "artist, rating, album, year, genre, track, creation date and full path,\nmade from "
     "Template.xlt beside this program (or in ../share/sonilist). Ratings and library\ngenres come "
     "from the first source that knows a file: the media library\n($SONILIST_MEDIA_LIBRARY, else "
     "$XDG_DATA_HOME/sonilist/medialibrary.sqlite), then the\nlibraries of Rhythmbox, Strawberry, "
     "Clementine and Elisa at their default places (read\nonly), then the file's own tag (POPM, "
     "TXXX FMPS_Rating) and its user.baloo.rating\nattribute.\n\nOptions:\n  --no-players    leave "
     "the players' libraries out of the run\n  --replace       replace an OUTPUT that cannot be "
     "read as a catalogue (its marks are lost)\n  -q, --quiet     no progress bar\n  --sources     "
     "  show where ratings come from (what was found, and where) and exit\n  -h, --help      show "
     "this text\n  -V, --version   show the program's version\n\nOUTPUT's extension (in any letter "
     "case) picks the format: .xls or none an Excel 97-2003\nworkbook, which holds up to 65,535 "
     "files; .xlsx an Excel workbook and .ods an OpenDocument\nspreadsheet, up to 1,048,575 each; "
     ".csv comma-separated text in UTF-8, any number. Any other\nextension is refused. When ROOT "
     "has more files than the format holds, nothing is read or\nwritten (exit status 1). When "
     "OUTPUT is a catalogue already (any of the four, saved by any\nprogram), the rows marked "
     "\"x\" in its column A keep their marks in the new one; marked\nfiles that are gone are "
     "listed at the end. When OUTPUT is a file that cannot be read as a\ncatalogue (damaged, not "
     "readable, no workbook), its marks cannot be kept: the run stops\nbefore the walk, names the "
     "file and the reason and leaves it as it is (exit status 1),\nunless --replace is given.\n\nA "
     "progress bar on standard error shows files done / total, the rate and the time left, "
     "as\nwide as the terminal; into a file or pipe, a line every five seconds instead.\nCtrl+C "
     "aborts the run at any moment before the saved workbook takes the place of OUTPUT;\nnothing "
     "is saved then. The workbook is saved, not opened. An OUTPUT that cannot be written\n(its "
     "folder missing or read-only, a folder of that name) is reported before the walk.\nA file "
     "that could not be read completely still gets its row (name, date, path and what was\nread); "
     "the closing line counts such files and each is listed below it once, with all "
     "its\nreasons.\nWhile a file is read, threads open the next files and read their start ahead; "
     "more of them\nwork while the run waits for the disk, so that it gets several requests at "
     "once, and one or\ntwo while the files come from memory. $SONILIST_READ_AHEAD sets the most "
     "(0: none, default\n16).\n\n--copy-marked copies the files of every row marked \"x\" in "
     "column A of a saved catalogue\n(.xls, .xlsx, .ods or .csv; the path is taken from the column "
     "headed \"Path\", else\ncolumn J)\ninto FOLDER, created when missing. Nothing is overwritten: "
     "a file of the same name and\ncontent counts as already there, another name gets \" (2)\", \" "
     "(3)\"... before its\nextension. Files that could not be copied are listed. Ctrl+C stops the "
     "copy (a file half\ncopied is removed).\n\nExamples:\n  sonilist-cli ~/Music "
     "~/Collection.xlsx\n  sonilist-cli --copy-marked ~/Collection.xlsx "
     "/media/ann/STICK/Best\n\nExit status: 0 done; 1 an error (the message says which; a workbook "
     "that could not be saved\nincluded; for --copy-marked, any marked file that is not in "
     "FOLDER); 2 wrong arguments;\n130 aborted with Ctrl+C.\n",
     "Aufruf: sonilist-cli [--no-players] [--replace] [-q] [--] ROOT OUTPUT\n        sonilist-cli "
     "[-q] --copy-marked CATALOGUE FOLDER\n        sonilist-cli --sources\n\nErstellt einen "
     "Katalog aller *.mp3-Dateien unter dem Stammordner ROOT und speichert ihn\nals OUTPUT: eine "
     "Zeile je Datei mit Titel, Interpret, Bewertung, Album, Jahr, Genre,\nTitelnummer, "
     "Erstellungsdatum und vollem Pfad, nach der Vorlage Template.xlt neben diesem\nProgramm (oder "
     "in ../share/sonilist). Bewertungen und Genres der Bibliotheken kommen aus\nder ersten "
     "Quelle, die eine Datei kennt: der Medienbibliothek ($SONILIST_MEDIA_LIBRARY,\nsonst "
     "$XDG_DATA_HOME/sonilist/medialibrary.sqlite), dann den Bibliotheken von "
     "Rhythmbox,\nStrawberry, Clementine und Elisa an ihren üblichen Orten (nur gelesen), dann dem "
     "Tag der\nDatei selbst (POPM, TXXX FMPS_Rating) und ihrem Attribut "
     "user.baloo.rating.\n\nOptionen:\n  --no-players    die Bibliotheken der Musikprogramme nicht "
     "lesen\n  --replace       ein OUTPUT ersetzen, das sich nicht als Katalog lesen lässt "
     "(seine\n                  Markierungen gehen verloren)\n  -q, --quiet     keinen "
     "Fortschrittsbalken zeigen\n  --sources       zeigen, woher die Bewertungen kommen (was wo "
     "gefunden wurde), und beenden\n  -h, --help      diesen Text zeigen\n  -V, --version   die "
     "Version des Programms zeigen\n\nDie Endung von OUTPUT (gleich ob groß oder klein "
     "geschrieben) wählt das Format: .xls oder\nkeine eine Excel-97-2003-Arbeitsmappe, die bis zu "
     "65.535 Dateien fasst; .xlsx eine\nExcel-Arbeitsmappe und .ods eine OpenDocument-Tabelle, je "
     "bis zu 1.048.575; .csv\nkommagetrennter Text in UTF-8, beliebig viele. Jede andere Endung "
     "wird abgelehnt. Hat ROOT\nmehr Dateien, als das Format fasst, wird nichts gelesen oder "
     "geschrieben (Rückgabewert 1).\nIst OUTPUT schon ein Katalog (eines der vier Formate, von "
     "einem beliebigen Programm\ngespeichert), behalten die in Spalte A mit „x“ markierten Zeilen "
     "ihre Markierungen im\nneuen; markierte Dateien, die nicht mehr da sind, werden am Ende "
     "aufgeführt. Ist OUTPUT\neine Datei, die sich nicht als Katalog lesen lässt (beschädigt, "
     "nicht lesbar, keine\nArbeitsmappe), lassen sich ihre Markierungen nicht behalten: Der Lauf "
     "hält vor dem\nDurchsuchen an, nennt die Datei und den Grund und lässt sie, wie sie ist "
     "(Rückgabewert 1),\naußer mit --replace.\n\nEin Fortschrittsbalken auf der "
     "Standardfehlerausgabe zeigt erledigte / alle Dateien, das\nTempo und die verbleibende Zeit, "
     "so breit wie das Terminal; in eine Datei oder Pipe\nstattdessen alle fünf Sekunden eine "
     "Zeile. Strg+C bricht den Lauf jederzeit ab, bevor die\ngespeicherte Arbeitsmappe an die "
     "Stelle von OUTPUT tritt; dann wird nichts gespeichert.\nDie Arbeitsmappe wird gespeichert, "
     "nicht geöffnet. Ein OUTPUT, das sich nicht schreiben\nlässt (sein Ordner fehlt oder ist "
     "schreibgeschützt, ein Ordner dieses Namens), wird vor\ndem Durchsuchen gemeldet. Eine Datei, "
     "die nicht vollständig gelesen werden konnte, bekommt\ntrotzdem ihre Zeile (Name, Datum, Pfad "
     "und was gelesen wurde); die Schlusszeile zählt\nsolche Dateien, und jede wird darunter "
     "einmal mit all ihren Gründen aufgeführt. Während\neine Datei gelesen wird, öffnen Threads "
     "die nächsten Dateien und lesen ihren Anfang\nvoraus; mehr davon, solange der Lauf auf die "
     "Festplatte wartet, damit sie mehrere Anfragen\nzugleich bekommt, und ein oder zwei, wenn die "
     "Dateien aus dem Speicher kommen.\n$SONILIST_READ_AHEAD legt die Höchstzahl fest (0: keine, "
     "Vorgabe 16).\n\n--copy-marked kopiert die Dateien aller in Spalte A mit „x“ markierten "
     "Zeilen eines\ngespeicherten Katalogs (.xls, .xlsx, .ods oder .csv; der Pfad kommt aus der "
     "Spalte mit der\nÜberschrift „Path“, sonst aus Spalte J) nach FOLDER, das angelegt wird, wenn "
     "es fehlt.\nNichts wird überschrieben: Eine Datei gleichen Namens und Inhalts gilt als "
     "schon\nvorhanden, ein anderer Name bekommt „ (2)“, „ (3)“ … vor seiner Endung. Dateien, die "
     "nicht\nkopiert werden konnten, werden aufgeführt. Strg+C beendet das Kopieren (eine halb "
     "kopierte\nDatei wird entfernt).\n\nBeispiele:\n  sonilist-cli ~/Musik ~/Sammlung.xlsx\n  "
     "sonilist-cli --copy-marked ~/Sammlung.xlsx /media/ann/STICK/Beste\n\nRückgabewert: 0 fertig; "
     "1 ein Fehler (die Meldung sagt, welcher; auch eine Arbeitsmappe,\ndie nicht gespeichert "
     "werden konnte; bei --copy-marked jede markierte Datei, die nicht in\nFOLDER ist); 2 falsche "
     "Argumente; 130 mit Strg+C abgebrochen.\n"},
    {"Usage: sonilist [-h | --help] [-V | --version] [Qt options] [FOLDER [OUTPUT]]\n\nOpens "
     "Sonilist's window, which builds a spreadsheet catalogue of an MP3 collection: every\n*.mp3 "
     "file under a root folder gets a row in a new catalogue (.xls, .xlsx, .ods or .csv)\nmade "
     "from Template.xlt beside this program (or in ../share/sonilist), saved at the path\nchosen "
     "and opened in the desktop's spreadsheet program. sonilist-cli makes the same\ncatalogue from "
     "a terminal.\n\nFOLDER, when given, is the root folder and OUTPUT the catalogue's path; "
     "otherwise the window\nstarts with those of its last use (kept in "
     "~/.config/sonilist/sonilist.conf).\n\nOptions:\n  -h, --help      show this text\n  -V, "
     "--version   show the program's version\nQt's own options (such as -platform offscreen) are "
     "taken as well.\n",
     "Aufruf: sonilist [-h | --help] [-V | --version] [Qt-Optionen] [FOLDER [OUTPUT]]\n\nÖffnet "
     "das Fenster von Sonilist, das einen Tabellenkatalog einer MP3-Sammlung erstellt: "
     "Jede\n*.mp3-Datei unter einem Stammordner bekommt eine Zeile in einem neuen Katalog (.xls, "
     ".xlsx,\n.ods oder .csv), der nach der Vorlage Template.xlt neben diesem Programm (oder "
     "in\n../share/sonilist) entsteht, unter dem gewählten Pfad gespeichert und "
     "im\nTabellenprogramm des Desktops geöffnet wird. sonilist-cli erstellt denselben Katalog "
     "im\nTerminal.\n\nFOLDER ist, wenn angegeben, der Stammordner und OUTPUT der Pfad des "
     "Katalogs; sonst beginnt\ndas Fenster mit denen seiner letzten Verwendung (gespeichert "
     "in\n~/.config/sonilist/sonilist.conf).\n\nOptionen:\n  -h, --help      diesen Text zeigen\n  "
     "-V, --version   die Version des Programms zeigen\nQts eigene Optionen (etwa -platform "
     "offscreen) werden ebenfalls angenommen.\n"},
    {"sonilist-cli: error: %1", "sonilist-cli: Fehler: %1"},
    {"sonilist-cli: warning: %1", "sonilist-cli: Warnung: %1"},
    {"Created the folder %1", "Ordner %1 angelegt"},
    {"%1/%2 files", "%1/%2 Dateien"},
    {"sonilist-cli: error: not enough memory to copy the marked files",
     "sonilist-cli: Fehler: nicht genug Speicher, um die markierten Dateien zu kopieren"},
    {"Scanning: %1 folder, %2", "Durchsuche: %1 Ordner, %2"},
    {"Scanning: %1 folders, %2", "Durchsuche: %1 Ordner, %2"},
    {"No MP3 files under %1", "Keine MP3-Dateien unter %1"},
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
    {"There's a problem with your Media Player! The Application will close now!",
     "Es gibt ein Problem mit Ihrem Medienprogramm! Die Anwendung wird jetzt beendet!"},
    {"SONILIST_READ_AHEAD must be a number of threads from 0 to 64",
     "SONILIST_READ_AHEAD muss eine Zahl von Threads von 0 bis 64 sein"},
    {"%1: marked, but the file is gone; the mark was not kept",
     "%1: markiert, aber die Datei ist nicht mehr da; die Markierung wurde nicht behalten"},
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
