#!/usr/bin/env python3
"""Fails on an #include that points up the layers of the client library.

Each folder of netclient/ is a layer; a file may include its own layer's files, the public
header and the layers listed below its own, nothing else:

    platform <- record <- pipeline <- media, net <- talk <- core <- tools, replay, config

voice and bitstream (the codec facts both media and net need) include nothing of the library and
stand at the bottom beside platform.

media and net sit side by side and do not include each other. The command-line tool `vlnet`
(tools/vlnet_main.cpp and its verbs, tools/verbs/) is a host like any other: it includes only
vlnet.h and the tools' own files;
so do Replay (replay/) and Config (config/), which may also use search/.
search/ (the record disks and the recording search), archive/ (what a server recording around
the clock keeps) and h264dec/ (the decoder library) stand apart from the client library: they include nothing of it, not even vlnet.h.
Within the library no two modules (a header with its source file) include each other, however
long the way round: a factory lives in a file of its own, apart from the interface its backends
include.
Run from anywhere; prints each offending include or circle and exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
NETCLIENT = ROOT / "netclient"

BELOW = {
    "platform": set(),
    "voice": set(),
    "bitstream": set(),
    "record": {"platform"},
    "pipeline": {"platform", "record"},
    "media": {"platform", "record", "pipeline", "voice", "bitstream"},
    "net": {"platform", "record", "pipeline", "voice", "bitstream"},
    "talk": {"platform", "record", "pipeline", "voice", "bitstream", "media", "net"},
    "core": {"platform", "record", "pipeline", "voice", "bitstream", "media", "net", "talk"},
}
LAYERS = set(BELOW)
ABOVE_CORE = {"tools", "replay", "config"}
STANDALONE = {"search", "h264dec", "archive", "onvif"}
# Hosts that must use the public interface alone: the command-line tool and the two programs.
PUBLIC_ONLY = {ROOT / "tools" / "vlnet_main.cpp",
               *(ROOT / "tools" / "verbs").glob("*.h"), *(ROOT / "tools" / "verbs").glob("*.cpp")}
HOST_FOLDERS = {"replay", "config"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of_include(name):
    first = name.split("/", 1)[0]
    return first if "/" in name and first in LAYERS else None


def check(path, own, allowed):
    problems = []
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        name = match.group(1)
        if own in STANDALONE:
            if name.endswith("vlnet.h") or layer_of_include(name) or name.startswith("netclient/"):
                problems.append((number, name, f"{own}/ includes nothing of the client library"))
            continue
        if name == "vlnet.h" or name.endswith("include/vlnet.h"):
            continue
        target = layer_of_include(name)
        if path in PUBLIC_ONLY or own in HOST_FOLDERS:
            if target is not None or name.startswith(("core/", "netclient/")):
                problems.append((number, name, "a host includes only vlnet.h and its own files"))
            continue
        if target is None:
            continue  # the file's own folder, or a system header
        if own in LAYERS and target != own and target not in allowed:
            problems.append((number, name, f"{own}/ may not include {target}/"))
    return problems


def module_of(path):
    return path.relative_to(NETCLIENT).with_suffix("").as_posix()


def module_circles():
    """Each circle of includes between the library's modules, as a list of module names."""
    graph = {}
    for path in NETCLIENT.rglob("*"):
        if path.suffix not in (".h", ".cpp"):
            continue
        own = module_of(path)
        graph.setdefault(own, set())
        for line in path.read_text(errors="replace").splitlines():
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            target = (path.parent / name) if "/" not in name else (NETCLIENT / name)
            if target.exists() and NETCLIENT in target.parents:
                other = module_of(target)
                if other != own:
                    graph[own].add(other)
    circles, state = [], {}

    def visit(module, trail):
        state[module] = "open"
        trail.append(module)
        for other in sorted(graph.get(module, ())):
            if state.get(other) == "open":
                circles.append(trail[trail.index(other):] + [other])
            elif other not in state:
                visit(other, trail)
        trail.pop()
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            visit(module, [])
    return circles


def main():
    failures = 0
    for circle in module_circles():
        print("include circle: " + " -> ".join(circle))
        failures += 1
    sources = [p for p in NETCLIENT.rglob("*") if p.suffix in (".h", ".cpp")]
    for top in ABOVE_CORE | STANDALONE:
        if (ROOT / top).is_dir():
            sources += [p for p in (ROOT / top).rglob("*") if p.suffix in (".h", ".cpp")]
    for path in sorted(sources):
        relative = path.relative_to(ROOT)
        parts = relative.parts
        own = parts[1] if parts[0] == "netclient" else parts[0]
        allowed = BELOW.get(own, LAYERS)
        for number, name, why in check(path, own, allowed):
            print(f"{relative}:{number}: #include \"{name}\": {why}")
            failures += 1
    if failures:
        print(f"check_layers: {failures} include(s) point up the layers or close a circle",
              file=sys.stderr)
        return 1
    print("check_layers: every include points down the layers, and no modules include each other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
