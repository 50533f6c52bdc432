<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>Ride the ash winds over the burning marches.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>Gather your warband beneath the twin moons.</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>Forge your legend in the halls of Ashgrave.</translation>
    </message>
</context>
</TS>
