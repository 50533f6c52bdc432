#!/usr/bin/env python3
"""Checks the interface's translation tables against the texts of the
sources (the interface's and the engine's) and forms: every text that lupdate collects has a finished,
non-empty translation in every table, and no table keeps a text that the
sources no longer have.

    check-translations.py LUPDATE SOURCE_ROOT TABLE.ts...

The tables are not touched: lupdate runs on copies.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def problems_of(table):
    found = []
    for context in ElementTree.parse(table).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            comment = message.findtext("comment")
            translation = message.find("translation")
            where = "%s: \"%s\"%s" % (name, source, " (%s)" % comment if comment else "")
            kind = translation.get("type") if translation is not None else "missing"
            if kind in ("vanished", "obsolete"):
                found.append("no longer in the sources: " + where)
            elif kind is not None:
                found.append("untranslated: " + where)
            elif not (translation.text or "").strip() and not list(translation):
                found.append("empty: " + where)
    return found


def main(arguments):
    if len(arguments) < 3:
        print(__doc__)
        return 2
    lupdate, root, tables = arguments[0], arguments[1], arguments[2:]
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for table in tables:
            copy = os.path.join(folder, os.path.basename(table))
            shutil.copyfile(table, copy)
            run = subprocess.run([lupdate, "-silent", "-locations", "none",
                                  os.path.join(root, "Source"), os.path.join(root, "engine"),
                                  os.path.join(root, "resources", "forms"),
                                  "-ts", copy], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                print("%s: lupdate failed:\n%s" % (table, run.stdout))
                failed += 1
                continue
            problems = problems_of(copy)
            for problem in problems:
                print("%s: %s" % (os.path.basename(table), problem))
            failed += 1 if problems else 0
    passed = len(tables) - failed
    print("translations: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
