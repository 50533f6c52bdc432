<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>불타는 변경 위로 잿빛 바람을 타라.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>쌍둥이 달 아래 전우들을 모아라.</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>애쉬그레이브의 전당에서 전설을 만들어라.</translation>
    </message>
</context>
</TS>
