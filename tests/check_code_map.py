#!/usr/bin/env python3
"""src/README.md maps every target of the program and of castview: each target that a CMake
file under src/ or castview/ defines (add_library, add_executable, add_custom_target) must
have a row in its table, whose first cell starts with the name in backticks. A target
missing from the map fails the check with its name and the file that defines it.

Usage: check_code_map.py SOURCE_DIR
"""
import pathlib
import re
import sys

TARGET_FOLDERS = ("src", "castview")
CODE_MAP = pathlib.Path("src") / "README.md"
# A definition at the start of a line (a commented-out one starts with '#'); names built from
# variables (inside CMake functions) are not targets of their own.
DEFINITION = re.compile(r"^[ \t]*(?:add_library|add_executable|add_custom_target)[ \t]*\([ \t\n]*([A-Za-z0-9_.+-]+)",
                        re.MULTILINE | re.IGNORECASE)


# The first cell of a table row: "| `name` ..." (a kind or folder may follow the name).
MAP_ROW = re.compile(r"^\|[ \t]*`([^`]+)`", re.MULTILINE)


def cmake_files(source):
    for folder in TARGET_FOLDERS:
        for path in sorted((source / folder).rglob("*")):
            if path.is_file() and (path.name == "CMakeLists.txt" or path.suffix == ".cmake"):
                yield path


def defined_targets(source):
    """(target, defining file relative to source) for every definition found."""
    for path in cmake_files(source):
        for match in DEFINITION.finditer(path.read_text(encoding="utf-8")):
            yield match.group(1), path.relative_to(source)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source = pathlib.Path(argv[1])
    targets = list(defined_targets(source))
    if not targets:
        print(f"FAIL: no target definition found in the CMake files of {', '.join(TARGET_FOLDERS)}")
        return 1
    mapped = set(MAP_ROW.findall((source / CODE_MAP).read_text(encoding="utf-8")))
    missing = [(name, path) for name, path in targets if name not in mapped]
    for name, path in missing:
        print(f"FAIL: {CODE_MAP} has no row for the target `{name}` (defined in {path})")
    if missing:
        return 1
    print(f"{CODE_MAP} has a row for each of the {len(targets)} targets of {', '.join(TARGET_FOLDERS)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
