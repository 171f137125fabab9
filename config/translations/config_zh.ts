<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>CconfigDlg</name>
    <message>
        <source>Record and snapshot settings</source>
        <translation>录像与抓图设置</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>浏览...</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Record disk:</source>
        <translation>录像磁盘：</translation>
    </message>
    <message>
        <source>Snapshot folder:</source>
        <translation>抓图路径：</translation>
    </message>
    <message>
        <source>Settings not saved</source>
        <translation>设置未保存</translation>
    </message>
    <message>
        <source>The settings could not be written to %1.
Check that this folder is writable (for example, run Config as root).</source>
        <translation>无法将设置写入 %1。
请确认该文件夹可写（例如以 root 身份运行 Config）。</translation>
    </message>
</context>
</TS>
