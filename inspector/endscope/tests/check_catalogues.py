#!/usr/bin/env python3
"""Endscope's translation catalogues against the program's sources.

Usage: check_catalogues.py TS_FOLDER SOURCE_FOLDER... [--list]

Every text the program passes through its translation helpers (tr() in a class, TrO/Tr/Title and
QCoreApplication::translate in the context "QObject", QT_TRANSLATE_NOOP in tables) must stand in
every catalogue, translated (not empty, not unfinished), with its %N placeholders and its markup
tags intact; all catalogues hold the same texts. --list prints the texts found in the sources.
"""
import collections
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

LANGUAGES = ["de", "es", "fr", "ja", "ko", "ru", "tw", "zh"]
# One-argument helpers that translate in the context "QObject".
QOBJECT_HELPERS = ("TrO", "Tr", "Title")

LITERALS = r'((?:\s*"(?:[^"\\]|\\.)*")+)'
HELPER = re.compile(r'\b(' + "|".join(QOBJECT_HELPERS) + r')\(' + LITERALS + r'\s*\)')
TRANSLATE = re.compile(r'\b(?:QCoreApplication::)?translate\(\s*"(\w+)",' + LITERALS)
NOOP = re.compile(r'\bQT_TRANSLATE_NOOP\(\s*"(\w+)",' + LITERALS)
TR = re.compile(r'(?<![\w:])tr\(' + LITERALS + r'\s*\)')
DEFINITION = re.compile(r'^[\w:<>,*& ]*?\b(\w+)::~?\w+\(', re.M)


def unquote(literals):
    out = ""
    for part in re.findall(r'"((?:[^"\\]|\\.)*)"', literals):
        out += bytes(part, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
    return out


def program_texts(folders):
    found = set()
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or "tests" in path.parts or "fuzz" in path.parts:
                continue
            code = path.read_text(encoding="utf-8")
            for m in HELPER.finditer(code):
                found.add(("QObject", unquote(m.group(2))))
            for m in TRANSLATE.finditer(code):
                found.add((m.group(1), unquote(m.group(2))))
            for m in NOOP.finditer(code):
                found.add((m.group(1), unquote(m.group(2))))
            definitions = [(d.start(), d.group(1)) for d in DEFINITION.finditer(code)]
            for m in TR.finditer(code):
                owners = [name for at, name in definitions if at < m.start()]
                if not owners:
                    raise SystemExit(f"{path}: tr() outside a member function")
                found.add((owners[-1], unquote(m.group(1))))
    return found


def placeholders(text):
    return collections.Counter(re.findall(r'%\d', text))


def tags(text):
    return collections.Counter(re.findall(r'<[^>]*>', text))


def main():
    args = [a for a in sys.argv[1:] if a != "--list"]
    ts_folder, sources = pathlib.Path(args[0]), args[1:]
    texts = program_texts(sources)
    if "--list" in sys.argv:
        for context, source in sorted(texts):
            print(f"{context}\t{source!r}")
        return 0
    faults = []
    catalogues = {}
    for language in LANGUAGES:
        root = ET.parse(ts_folder / f"{language}.ts").getroot()
        if root.get("language", "").split("_")[0] != {"tw": "zh", "zh": "zh"}.get(language, language):
            faults.append(f"{language}.ts: language attribute {root.get('language')!r}")
        entries = {}
        for context in root.iter("context"):
            name = context.findtext("name")
            for message in context.iter("message"):
                source = message.findtext("source")
                translation = message.find("translation")
                key = (name, source)
                if key in entries:
                    faults.append(f"{language}.ts: {key} twice")
                entries[key] = translation.text or ""
                if translation.get("type") in ("unfinished", "obsolete", "vanished") or not translation.text:
                    faults.append(f"{language}.ts: {key} not translated")
                elif placeholders(source) != placeholders(translation.text):
                    faults.append(f"{language}.ts: {key} placeholders {translation.text!r}")
                elif tags(source) != tags(translation.text):
                    faults.append(f"{language}.ts: {key} markup {translation.text!r}")
        catalogues[language] = entries
        for key in sorted(texts - entries.keys()):
            faults.append(f"{language}.ts: program text missing {key}")
    first = catalogues[LANGUAGES[0]].keys()
    for language in LANGUAGES[1:]:
        if catalogues[language].keys() != first:
            faults.append(f"{language}.ts: other texts than {LANGUAGES[0]}.ts: "
                          f"{sorted(first ^ catalogues[language].keys())}")
    for fault in faults:
        print(fault)
    print(f"{len(texts)} program texts, {len(first)} catalogue texts, {len(faults)} faults")
    return 1 if faults or not texts else 0


if __name__ == "__main__":
    sys.exit(main())
