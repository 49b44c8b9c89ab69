#!/usr/bin/python3
"""A man page against its program's --help: the same options, every environment variable of --help,
the program's version in its title line, and no warning from man when it is set.

    man_pages_test.py PROGRAM MAN_PAGE VERSION
"""
import os
import re
import subprocess
import sys

program, page, version = sys.argv[1:4]

helpText = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
roff = open(page, encoding="utf-8").read()
# The page's words as a reader sees them: no comments, no font changes, "\-" as "-".
text = "\n".join(line for line in roff.splitlines() if not line.startswith('.\\"'))
text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")

OPTION = re.compile(r"(?<![\w\-./])(--?[A-Za-z][\w\-]*)")
ENVIRONMENT = re.compile(r"\b(SONILIST_[A-Z_]+|XDG_[A-Z_]+)\b")
failures = []
# Every option both ways; the page may say more about the environment than --help does.
for what, pattern, bothWays in (("option", OPTION, True), ("environment variable", ENVIRONMENT, False)):
    inHelp, onPage = set(pattern.findall(helpText)), set(pattern.findall(text))
    for name in sorted(inHelp - onPage):
        failures.append(f"{what} {name} is in --help but not in {os.path.basename(page)}")
    for name in sorted(onPage - inHelp if bothWays else ()):
        failures.append(f"{what} {name} is in {os.path.basename(page)} but not in --help")

title = re.search(r'^\.TH \S+ 1 "[^"]*" "Sonilist ([^"]+)"', roff, re.M)
if not title or title.group(1) != version:
    failures.append(f"the title line names {title.group(1) if title else 'no version'}, not {version}")

# man's own check of the markup (an unknown request or escape, a line too long to break).
rendered = subprocess.run(["man", "--warnings=all", "-l", page], capture_output=True, text=True,
                          env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", LC_ALL="C.UTF-8"))
if rendered.returncode != 0 or rendered.stderr.strip():
    failures.append("man -l: " + (rendered.stderr.strip() or f"status {rendered.returncode}"))

for f in failures:
    print(f, file=sys.stderr)
sys.exit(1 if failures else 0)
