#!/usr/bin/env python3
"""Writes the module-definition (.def) file of a DLL from its public header, so the export table
cannot drift from it. Every function declared with the header's API macro (PREFIX_API) is listed.
On 32-bit Windows the standard-call exports (declared with PREFIX_CALL) carry their decorated
names (an underscore, the name, an at sign and the argument bytes: every argument is four bytes
there) and a caller-clears export (VLNET_Log, variadic) its plain name; on 64-bit every name is
plain.
    exports_def.py HEADER win32|win64 [--prefix VLNET] [--library VLNetClientPlugins.dll]
                   [--names | --import-library]
--names: the exported names, one a line, sorted. --import-library: the .def that dlltool makes
the hosts' import library from on 32-bit Windows: a host's call to NAME@N (its symbol
_NAME@N) imports the export _NAME@N. The linker's own import library would name the symbol
after the export, __NAME@N, which no host asks for.
"""
import argparse
import re


def exports(header_text, prefix):
    text = re.sub(r"/\*.*?\*/", "", header_text, flags=re.S)
    found = []
    pattern = rf"{prefix}_API\s+([^;]*?)\s*\(([^;]*?)\)\s*;"
    for result, arguments in re.findall(pattern, text, re.S):
        name = result.split()[-1].lstrip("*")
        standard_call = f"{prefix}_CALL" in result
        listed = [] if arguments.strip() in ("", "void") else arguments.split(",")
        if any("..." in a for a in listed) and standard_call:
            raise SystemExit(f"exports_def: {name} is variadic and standard-call")
        if any(re.search(r"\b(u?int64_t|double|long long)\b", a) and "*" not in a
               for a in listed):
            raise SystemExit(f"exports_def: {name} takes an argument wider than four bytes")
        found.append((name, standard_call, 4 * len(listed)))
    if not found:
        raise SystemExit(f"exports_def: no {prefix}_API declaration in the header")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("header")
    parser.add_argument("target", choices=["win32", "win64"])
    parser.add_argument("--prefix", default="VLNET")
    parser.add_argument("--library", default="VLNetClientPlugins.dll")
    parser.add_argument("--names", action="store_true")
    parser.add_argument("--import-library", action="store_true")
    options = parser.parse_args()
    lines = []
    with open(options.header) as header:
        declared = exports(header.read(), options.prefix)
    for name, standard_call, argument_bytes in declared:
        if options.target == "win32" and standard_call:
            exported = f"_{name}@{argument_bytes}"
            if options.import_library:
                lines.append((exported, f"{name}@{argument_bytes} == {exported}"))
            else:
                # The linker adds the underscore of a 32-bit symbol itself: the symbol is NAME@N.
                lines.append((exported, f"{exported}={name}@{argument_bytes}"))
        else:
            lines.append((name, name))
    if options.names:
        print("\n".join(sorted(exported for exported, _ in lines)))
    else:
        print(f"LIBRARY {options.library}\nEXPORTS")
        print("\n".join(f"    {entry}" for _, entry in lines))


if __name__ == "__main__":
    main()
