<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>Reite die Aschewinde über die brennenden Marken.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>Sammle deine Kriegerschar unter den Zwillingsmonden.</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>Schmiede deine Legende in den Hallen von Ashgrave.</translation>
    </message>
</context>
</TS>
