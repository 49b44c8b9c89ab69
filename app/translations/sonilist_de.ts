<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Platform</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
</context>
<context>
    <name>app::QtDialogs</name>
    <message>
        <source>Select Directory</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>Excel 97-2003 Workbook (*.xls)</source>
        <translation>Excel-97-2003-Arbeitsmappe (*.xls)</translation>
    </message>
    <message>
        <source>Save as Excel File</source>
        <translation>Als Excel-Datei speichern</translation>
    </message>
    <message>
        <source>Excel Workbook (*.xlsx)</source>
        <translation>Excel-Arbeitsmappe (*.xlsx)</translation>
    </message>
    <message>
        <source>OpenDocument Spreadsheet (*.ods)</source>
        <translation>OpenDocument-Tabelle (*.ods)</translation>
    </message>
    <message>
        <source>Save as OpenDocument File</source>
        <translation>Als OpenDocument-Datei speichern</translation>
    </message>
    <message>
        <source>CSV UTF-8, comma-separated (*.csv)</source>
        <translation>CSV UTF-8, kommagetrennt (*.csv)</translation>
    </message>
    <message>
        <source>Save as CSV File</source>
        <translation>Als CSV-Datei speichern</translation>
    </message>
    <message>
        <source>Open the Marked Catalogue</source>
        <translation>Markierten Katalog öffnen</translation>
    </message>
    <message>
        <source>Catalogues (*.xls *.xlsx *.ods *.csv)</source>
        <translation>Kataloge (*.xls *.xlsx *.ods *.csv)</translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Copy the File of 1 Marked Row to Folder</source>
        <translation>Datei der 1 markierten Zeile in Ordner kopieren</translation>
    </message>
    <message>
        <source>Copy the Files of %1 Marked Rows to Folder</source>
        <translation>Dateien der %1 markierten Zeilen in Ordner kopieren</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Grund</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
</context>
<context>
    <name>app::TfrmMain</name>
    <message>
        <source>%1 and %2</source>
        <comment>a list&apos;s last two items</comment>
        <translation>%1 und %2</translation>
    </message>
    <message>
        <source>&amp;Find and create OpenDocument file</source>
        <translation>Dateien &amp;finden und OpenDocument-Datei erstellen</translation>
    </message>
    <message>
        <source>&amp;Find and create CSV file</source>
        <translation>Dateien &amp;finden und CSV-Datei erstellen</translation>
    </message>
    <message>
        <source>&amp;Find and create Excel file</source>
        <translation>Dateien &amp;finden und Excel-Datei erstellen</translation>
    </message>
    <message>
        <source>The Excel sheet is based on a template with an auto-filter. The first column of it is a column to make selections (just put in a &quot;x&quot;). Then you can press the button at the bottom of this window to copy all selected MP3&apos;s to a specified folder.</source>
        <translation>Die Excel-Tabelle beruht auf einer Vorlage mit Autofilter. Ihre erste Spalte dient zum Auswählen (einfach ein „x“ eintragen). Mit der Schaltfläche unten in diesem Fenster kopieren Sie dann alle ausgewählten MP3s in einen Ordner Ihrer Wahl.</translation>
    </message>
    <message>
        <source>Do with that Excel sheet what you like to do, it has a few application areas.</source>
        <translation>Machen Sie mit der Excel-Tabelle, was Sie möchten – sie lässt sich vielseitig verwenden.</translation>
    </message>
    <message>
        <source>Where are your MP3 files located?</source>
        <translation>Wo liegen Ihre MP3-Dateien?</translation>
    </message>
    <message>
        <source>Where should the Excel file be created?</source>
        <translation>Wo soll die Excel-Datei erstellt werden?</translation>
    </message>
    <message>
        <source>Start (This will take some time...)</source>
        <translation>Start (das dauert eine Weile …)</translation>
    </message>
    <message>
        <source>Copy the marked files (put an &quot;x&quot; in column A and save the sheet)</source>
        <translation>Markierte Dateien kopieren („x“ in Spalte A eintragen und die Tabelle speichern)</translation>
    </message>
    <message>
        <source>&amp;Root Path:</source>
        <translation>&amp;Ordner:</translation>
    </message>
    <message>
        <source>Choose Folder...</source>
        <translation>Ordner wählen …</translation>
    </message>
    <message>
        <source>&amp;Output:</source>
        <translation>&amp;Ausgabe:</translation>
    </message>
    <message>
        <source>Select Output File...</source>
        <translation>Ausgabedatei wählen …</translation>
    </message>
    <message>
        <source>Start Process</source>
        <translation>Vorgang starten</translation>
    </message>
    <message>
        <source>&amp;Copy marked files to a folder...</source>
        <translation>Markierte Dateien in einen Ordner &amp;kopieren …</translation>
    </message>
    <message>
        <source>Copy Marked Files</source>
        <translation>Markierte Dateien kopieren</translation>
    </message>
    <message>
        <source>Documentation:</source>
        <translation>Dokumentation:</translation>
    </message>
    <message>
        <source>(not installed)</source>
        <translation>(nicht installiert)</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>Dokumentation</translation>
    </message>
    <message>
        <source>Ready.</source>
        <translation>Bereit.</translation>
    </message>
    <message>
        <source>&amp;Details...</source>
        <translation>&amp;Details …</translation>
    </message>
    <message>
        <source>Files not read completely</source>
        <translation>Nicht vollständig gelesene Dateien</translation>
    </message>
    <message>
        <source>Drop a folder on the window to make it the root folder.</source>
        <translation>Einen Ordner auf das Fenster ziehen, um ihn zum Stammordner zu machen.</translation>
    </message>
    <message>
        <source>Drop a catalogue on the window to make it the output.</source>
        <translation>Einen Katalog auf das Fenster ziehen, um ihn zur Ausgabe zu machen.</translation>
    </message>
    <message>
        <source>Or drop a saved catalogue here to copy its marked files.</source>
        <translation>Oder einen gespeicherten Katalog hierher ziehen, um seine markierten Dateien zu kopieren.</translation>
    </message>
    <message>
        <source>the library of %1</source>
        <translation>der Bibliothek von %1</translation>
    </message>
    <message>
        <source>the libraries of %1</source>
        <translation>den Bibliotheken von %1</translation>
    </message>
    <message>
        <source>the libraries of the music players found (Rhythmbox, Strawberry, Clementine, Elisa)</source>
        <translation>den Bibliotheken der gefundenen Musikprogramme (Rhythmbox, Strawberry, Clementine, Elisa)</translation>
    </message>
    <message>
        <source>the files&apos; own tags</source>
        <translation>den Tags der Dateien selbst</translation>
    </message>
    <message>
        <source>Sonilist&apos;s media library</source>
        <translation>der Medienbibliothek von Sonilist</translation>
    </message>
    <message>
        <source>This utility creates an Excel sheet after recursive scanning a folder for MP3 files. It reads out some ID3v2 tag information and the ratings stored in %1.</source>
        <translation>Dieses Programm durchsucht einen Ordner samt Unterordnern nach MP3-Dateien und erstellt daraus eine Excel-Tabelle. Es liest einige ID3v2-Tag-Angaben und die Bewertungen aus %1.</translation>
    </message>
    <message>
        <source>There&apos;s a problem with your Media Player! The Application will close now!</source>
        <translation>Es gibt ein Problem mit Ihrem Medienprogramm! Die Anwendung wird jetzt beendet!</translation>
    </message>
    <message>
        <source>Sonilist v.%1</source>
        <translation>Sonilist v.%1</translation>
    </message>
    <message>
        <source>The media library is not connected.</source>
        <translation>Die Medienbibliothek ist nicht verbunden.</translation>
    </message>
    <message>
        <source>Save the catalogue as an Excel workbook (.xlsx) instead, which holds up to 1,048,575 files?
%1</source>
        <translation>Den Katalog stattdessen als Excel-Arbeitsmappe (.xlsx) speichern, die bis zu 1.048.575 Dateien fasst?
%1</translation>
    </message>
    <message>
        <source>Files Not Read Completely</source>
        <translation>Nicht vollständig gelesene Dateien</translation>
    </message>
    <message>
        <source>Copying %1/%2: %3</source>
        <translation>Kopiere %1/%2: %3</translation>
    </message>
    <message>
        <source>1 row is marked: choose the folder to copy its file to.</source>
        <translation>1 Zeile ist markiert: Wählen Sie den Ordner, in den ihre Datei kopiert wird.</translation>
    </message>
    <message>
        <source>%1 rows are marked: choose the folder to copy their files to.</source>
        <translation>%1 Zeilen sind markiert: Wählen Sie den Ordner, in den ihre Dateien kopiert werden.</translation>
    </message>
    <message>
        <source>The folder %1 does not exist. Create it?</source>
        <translation>Den Ordner %1 gibt es nicht. Soll er angelegt werden?</translation>
    </message>
    <message>
        <source>... and %1 more</source>
        <translation>… und %1 weitere</translation>
    </message>
    <message>
        <source>Not enough memory is free to copy the marked files.</source>
        <translation>Es ist nicht genug Speicher frei, um die markierten Dateien zu kopieren.</translation>
    </message>
    <message>
        <source>Aborted!</source>
        <translation>Abgebrochen!</translation>
    </message>
    <message>
        <source>Replace it with the new catalogue? The marks it holds cannot be kept.</source>
        <translation>Durch den neuen Katalog ersetzen? Seine Markierungen lassen sich nicht behalten.</translation>
    </message>
</context>
</TS>
