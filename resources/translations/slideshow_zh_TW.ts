<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>乘著灰燼之風越過燃燒的邊境。</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>在雙月之下集結你的戰團。</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>在灰墳的殿堂中鍛造你的傳奇。</translation>
    </message>
</context>
</TS>
