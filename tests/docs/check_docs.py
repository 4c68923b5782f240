#!/usr/bin/env python3
"""The user documentation against the tree: every switch the command line accepts has its row in
the README's switch table, and every relative link of README.md and docs/ leads to a file that
exists. Prints what is missing and exits 1; exits 0 when nothing is.

    check_docs.py <repository folder>
"""
import pathlib
import re
import sys

# The switches are the string literals beginning with '-' in the command line's code (comments
# left out), "--" among them; "-png-s" and "-jpg-s" take a digit, "-q=" and the like a number.
SWITCH_SOURCES = ("core/engine/command_line.h", "core/engine/command_line.cpp")
LITERAL = re.compile(r'"(-[^"\\]*)"')
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
BACKTICKED = re.compile(r"`([^`]+)`")


def accepted_switches(repo):
    code = "\n".join((repo / f).read_text(encoding="utf-8") for f in SWITCH_SOURCES)
    code = re.sub(r"//[^\n]*", "", code)
    return sorted(set(LITERAL.findall(code)))


def table_tokens(readme):
    """The backticked words of the README's table rows (lines beginning with '|')."""
    tokens = set()
    for line in readme.splitlines():
        if line.lstrip().startswith("|"):
            tokens.update(BACKTICKED.findall(line))
    return tokens


def names_switch(token, switch):
    if token == switch:
        return True
    rest = token[len(switch):]
    if not token.startswith(switch) or not rest:
        return False
    # "-q=N" for "-q=", "-png-s0" for "-png-s".
    return switch.endswith("=") or rest.isdigit()


def missing_switches(repo):
    tokens = table_tokens((repo / "README.md").read_text(encoding="utf-8"))
    return [s for s in accepted_switches(repo) if not any(names_switch(t, s) for t in tokens)]


def broken_links(repo):
    pages = [repo / "README.md"] + sorted((repo / "docs").glob("*.md"))
    broken = []
    for page in pages:
        for target in LINK.findall(page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            path = target.split("#", 1)[0]
            if not (page.parent / path).exists():
                broken.append(f"{page.relative_to(repo)}: {target}")
    return broken


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    repo = pathlib.Path(sys.argv[1])
    failures = [f"switch not in the README's table: {s}" for s in missing_switches(repo)]
    failures += [f"link to no file: {b}" for b in broken_links(repo)]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
