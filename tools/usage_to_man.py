#!/usr/bin/env python3
"""Writes a program's manual page (roff, section 1) from its --help text, so the page cannot
drift from the program. The text is read as: "usage: NAME ..." and its indented continuation
lines, then one "  --option ARG   what it does" line per option, more-indented lines continuing
the one above.
    usage_to_man.py PROGRAM VERSION SUMMARY [DESCRIPTION] > PAGE.1
"""
import re
import subprocess
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line[:1] in (".", "'") else line
                     for line in text.split("\n"))


def parse(help_text):
    usage, options = [], []
    for line in help_text.splitlines():
        if not line.strip():
            continue
        if line.startswith("usage: "):
            usage.append(line[len("usage: "):])
        elif re.match(r"^ {1,4}-", line):
            match = re.match(r"^\s+(\S.*?)(?:\s{2,}(.*))?$", line)
            options.append([match.group(1), match.group(2) or ""])
        elif options:
            options[-1][1] = (options[-1][1] + " " + line.strip()).strip()
        elif usage:
            usage.append(line.strip())
        else:
            raise SystemExit(f"usage_to_man: cannot place the line {line!r}")
    if not usage or not options:
        raise SystemExit("usage_to_man: no usage line or no options in the --help text")
    return usage, options


def main():
    program, version, summary = sys.argv[1:4]
    description = sys.argv[4] if len(sys.argv) > 4 else ""
    name = program.rsplit("/", 1)[-1]
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True,
                               text=True).stdout
    usage, options = parse(help_text)
    out = [f'.TH {name.upper()} 1 "" "{roff(name)} {roff(version)}" "User Commands"',
           ".SH NAME", f"{roff(name)} \\- {roff(summary)}",
           ".SH SYNOPSIS", ".nf", roff(usage[0]), *("  " + roff(u) for u in usage[1:]), ".fi"]
    if description:
        out += [".SH DESCRIPTION", roff(description)]
    out.append(".SH OPTIONS")
    for option, what in options:
        out += [".TP", f"\\fB{roff(option)}\\fR", roff(what)]
    out += [".TP", "\\fB\\-\\-help\\fR", "Prints this list and exits."]
    print("\n".join(out))


if __name__ == "__main__":
    main()
