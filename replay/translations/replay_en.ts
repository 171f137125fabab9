<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>CVL_ReplayDlg</name>
    <message>
        <source>No.</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Created</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>Faster</source>
        <translation>Faster</translation>
    </message>
    <message>
        <source>Slower</source>
        <translation>Slower</translation>
    </message>
    <message>
        <source>Snapshot</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Sound on/off</source>
        <translation>Sound on/off</translation>
    </message>
    <message>
        <source>Specified IP</source>
        <translation>Specified IP</translation>
    </message>
    <message>
        <source>All</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Alarm</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>End time</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>Search by</source>
        <translation>Search by</translation>
    </message>
    <message>
        <source>Device IP</source>
        <translation>Device IP</translation>
    </message>
    <message>
        <source>Start disk</source>
        <translation>Start disk</translation>
    </message>
    <message>
        <source>File type</source>
        <translation>File type</translation>
    </message>
    <message>
        <source>End disk</source>
        <translation>End disk</translation>
    </message>
    <message>
        <source>The start disk must not come after the end disk.</source>
        <translation>The start disk must not come after the end disk.</translation>
    </message>
    <message>
        <source>The file could not be opened.</source>
        <translation>The file could not be opened.</translation>
    </message>
    <message>
        <source>The sound could not be switched off.</source>
        <translation>The sound could not be switched off.</translation>
    </message>
    <message>
        <source>The sound could not be switched on.</source>
        <translation>The sound could not be switched on.</translation>
    </message>
    <message>
        <source>The start time must not be later than the end time.</source>
        <translation>The start time must not be later than the end time.</translation>
    </message>
    <message>
        <source>The snapshot folder %1 cannot be created.</source>
        <translation>The snapshot folder %1 cannot be created.</translation>
    </message>
    <message>
        <source>The snapshot %1 cannot be written.</source>
        <translation>The snapshot %1 cannot be written.</translation>
    </message>
</context>
</TS>
