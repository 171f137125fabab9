#!/usr/bin/env python3
"""Writes the module-definition (.def) file of VLNetClientPlugins.dll from the public header, so
the export table cannot drift from it. Every export declared VLNET_API is listed. On 32-bit
Windows the standard-call exports carry their decorated names (an underscore, the name, an at
sign and the argument bytes: every argument is four bytes there) and VLNET_Log, caller-clears
and variadic, its plain name; on 64-bit every name is plain.
    exports_def.py HEADER win32|win64 [--names]   (--names: the exported names, one a line)
"""
import re
import sys


def exports(header_text):
    text = re.sub(r"/\*.*?\*/", "", header_text, flags=re.S)
    found = []
    for result, arguments in re.findall(r"VLNET_API\s+([^;]*?)\s*\(([^;]*?)\)\s*;", text, re.S):
        name = result.split()[-1]
        standard_call = "VLNET_CALL" in result
        listed = [] if arguments.strip() in ("", "void") else arguments.split(",")
        if any("..." in a for a in listed) and standard_call:
            raise SystemExit(f"exports_def: {name} is variadic and standard-call")
        found.append((name, standard_call, 4 * len(listed)))
    if not found:
        raise SystemExit("exports_def: no VLNET_API declaration in the header")
    return found


def main():
    header, target = sys.argv[1], sys.argv[2]
    names_only = "--names" in sys.argv[3:]
    lines = []
    for name, standard_call, argument_bytes in exports(open(header).read()):
        if target == "win32" and standard_call:
            exported = f"_{name}@{argument_bytes}"
            # The linker adds the underscore of a 32-bit symbol itself: the symbol is NAME@N.
            lines.append((exported, f"{exported}={name}@{argument_bytes}"))
        else:
            lines.append((name, name))
    if names_only:
        print("\n".join(sorted(exported for exported, _ in lines)))
    else:
        print("LIBRARY VLNetClientPlugins.dll\nEXPORTS")
        print("\n".join(f"    {entry}" for _, entry in lines))


if __name__ == "__main__":
    main()
