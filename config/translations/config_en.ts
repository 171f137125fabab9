<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>CconfigDlg</name>
    <message>
        <source>Record and snapshot settings</source>
        <translation>Record and snapshot settings</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Record disk:</source>
        <translation>Record disk:</translation>
    </message>
    <message>
        <source>Snapshot folder:</source>
        <translation>Snapshot folder:</translation>
    </message>
    <message>
        <source>Settings not saved</source>
        <translation>Settings not saved</translation>
    </message>
    <message>
        <source>The settings could not be written to %1.
Check that this folder is writable (for example, run Config as root).</source>
        <translation>The settings could not be written to %1.
Check that this folder is writable (for example, run Config as root).</translation>
    </message>
</context>
</TS>
