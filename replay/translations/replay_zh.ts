<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>CVL_ReplayDlg</name>
    <message>
        <source>No.</source>
        <translation>序号</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>通道号</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>创建时间</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>修改时间</translation>
    </message>
    <message>
        <source>Faster</source>
        <translation>快进</translation>
    </message>
    <message>
        <source>Slower</source>
        <translation>慢进</translation>
    </message>
    <message>
        <source>Snapshot</source>
        <translation>拍照</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>步进</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Sound on/off</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>Specified IP</source>
        <translation>指定IP</translation>
    </message>
    <message>
        <source>All</source>
        <translation>所有</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>Alarm</source>
        <translation>报警</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>开始时间</translation>
    </message>
    <message>
        <source>End time</source>
        <translation>结束时间</translation>
    </message>
    <message>
        <source>Search by</source>
        <translation>搜索方式</translation>
    </message>
    <message>
        <source>Device IP</source>
        <translation>设备IP</translation>
    </message>
    <message>
        <source>Start disk</source>
        <translation>开始磁盘</translation>
    </message>
    <message>
        <source>File type</source>
        <translation>文件类型</translation>
    </message>
    <message>
        <source>End disk</source>
        <translation>结束磁盘</translation>
    </message>
    <message>
        <source>The start disk must not come after the end disk.</source>
        <translation>开始磁盘不能在结束磁盘之后。</translation>
    </message>
    <message>
        <source>The file could not be opened.</source>
        <translation>无法打开文件。</translation>
    </message>
    <message>
        <source>The sound could not be switched off.</source>
        <translation>无法关闭声音。</translation>
    </message>
    <message>
        <source>The sound could not be switched on.</source>
        <translation>无法打开声音。</translation>
    </message>
    <message>
        <source>The start time must not be later than the end time.</source>
        <translation>开始时间不能晚于结束时间。</translation>
    </message>
    <message>
        <source>The snapshot folder %1 cannot be created.</source>
        <translation>无法创建抓图文件夹 %1。</translation>
    </message>
    <message>
        <source>The snapshot %1 cannot be written.</source>
        <translation>无法写入抓图 %1。</translation>
    </message>
</context>
</TS>
