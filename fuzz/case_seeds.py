#!/usr/bin/env python3
"""Writes every request of the C ABI case tables as a seed for kovi_fuzz_eval.

    case_seeds.py CASES_DIR OUT_DIR

Each non-blank line of CASES_DIR/*.jsonl is one case. Its "raw" text is
written as is; its "request" value is written as compact JSON cut from the
line itself, so number forms, escapes and member order stay exactly as the
table has them. The seeds are named after their table and line
(`case-rules-12.json`). The tables carry valid inline rule packs and every
operation name, so the fuzzer starts from requests that get past the pack
check instead of having to build a pack byte by byte.
"""
import json
import pathlib
import sys

_decoder = json.JSONDecoder()
_SPACE = " \t\r\n"


def _skip_space(text, i):
    while i < len(text) and text[i] in _SPACE:
        i += 1
    return i


def member_texts(line):
    """The top-level members of the object on `line`: name -> value text."""
    members = {}
    i = _skip_space(line, 0)
    if line[i] != "{":
        raise ValueError("a case is an object")
    i = _skip_space(line, i + 1)
    while line[i] != "}":
        name, i = _decoder.raw_decode(line, i)
        i = _skip_space(line, i)
        if line[i] != ":":
            raise ValueError("expected ':' after a member name")
        start = _skip_space(line, i + 1)
        _, end = _decoder.raw_decode(line, start)
        members[name] = line[start:end]
        i = _skip_space(line, end)
        if line[i] == ",":
            i = _skip_space(line, i + 1)
    return members


def compact(text):
    """`text` (one JSON value) without the white space between tokens."""
    out = []
    in_string = escaped = False
    for c in text:
        if in_string:
            out.append(c)
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
            out.append(c)
        elif c not in _SPACE:
            out.append(c)
    return "".join(out)


def seed_of(line):
    members = member_texts(line)
    if "raw" in members:
        return json.loads(members["raw"])
    if "request" in members:
        return compact(members["request"])
    raise ValueError('a case has "request" or "raw"')


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    cases, out = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for table in sorted(cases.glob("*.jsonl")):
        for number, line in enumerate(table.read_text(encoding="utf-8").splitlines(), start=1):
            if not line.strip():
                continue
            try:
                seed = seed_of(line)
            except (ValueError, IndexError) as e:
                sys.exit(f"{table}:{number}: {e}")
            path = out / f"case-{table.stem}-{number}.json"
            path.write_bytes(seed.encode("utf-8", "surrogatepass"))
            count += 1
    print(f"{count} seeds from {cases}")


if __name__ == "__main__":
    main(sys.argv)
