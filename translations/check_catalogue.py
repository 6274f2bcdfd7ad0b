#!/usr/bin/python3
"""Checks that a catalogue covers every text of the code and the tables.

Brings a scratch copy of the catalogue up to date with lupdate, exactly as the
vm_lupdate target does, then fails for every message left without a finished
translation, and for every translation whose printf conversions (%s, %lu ...)
or Qt placeholders (%1, %n) differ from its source's: a format whose
conversions changed would read the wrong arguments when the alert is shown.
"""
import argparse
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PRINTF = re.compile(r"%(?:\d+\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?((?:hh|h|ll|l|z|j|t|L)?[diouxXeEfFgGcspn%])")
QT_ARG = re.compile(r"%(?:L?[1-9][0-9]?|n)")


def conversions(text):
    """The arguments a format reads, by type: flags, width and precision may
    differ ("%.0s" reads a string and prints none of it)."""
    return [m.group(1) for m in PRINTF.finditer(text) if m.group(0) not in ("%%", "%n")]


def placeholders(text):
    return sorted(set(QT_ARG.findall(text)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lupdate", required=True)
    p.add_argument("--table-texts", required=True)
    p.add_argument("--sources", required=True)
    p.add_argument("--ts", required=True)
    p.add_argument("--options", default="")
    a = p.parse_args()

    work = tempfile.mkdtemp(prefix="vm-catalogue-")
    try:
        texts = work + "/table_texts.cpp"
        subprocess.run([a.table_texts, texts], check=True)
        ts = work + "/catalogue.ts"
        shutil.copyfile(a.ts, ts)
        subprocess.run([a.lupdate] + shlex.split(a.options.replace(";", " ")) + [a.sources, texts, "-ts", ts],
                       check=True, stdout=subprocess.DEVNULL)
        root = ET.parse(ts).getroot()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    untranslated, mismatched, good = [], [], 0
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            t = message.find("translation")
            forms = [f.text or "" for f in t.iter("numerusform")] if message.get("numerus") == "yes" else [t.text or ""]
            if t.get("type") in ("unfinished", "vanished", "obsolete") or not all(forms):
                untranslated.append("%s: %r" % (name, source))
                continue
            bad = [f for f in forms if conversions(f) != conversions(source)
                   or placeholders(f) != placeholders(source)]
            if bad:
                mismatched.append("%s: %r -> %r" % (name, source, bad[0]))
                continue
            good += 1

    for line in untranslated:
        print("untranslated " + line)
    for line in mismatched:
        print("conversions differ " + line)
    print("%d passed, %d failed" % (good, len(untranslated) + len(mismatched)))
    return 1 if untranslated or mismatched else 0


if __name__ == "__main__":
    sys.exit(main())
