#!/usr/bin/env python3
"""Keeps the libraries' layering from breaking by accident.

Reads the file CMake writes at configure time (orvane-layering.json: every
library, test, benchmark and fuzz program with its folder, sources and declared
DEPS) and fails when

- a file includes a header of one of our libraries (core/..., platform/...,
  host/...) that its own target does not name in DEPS;
- libraries depend on each other in a cycle;
- a declared dependency points up: platform on core other than core/common,
  core or platform on host, core on platform/desktop or platform/media, or
  core/common, the base layer, on any library of ours; inside host, host/api
  (interfaces only) on any other host library, host/capture or host/rail on a
  host library above it, host/stream or host/workspace on host/session,
  host/server or host/app, and host/catalog on any host library but host/api
  and host/capture;
- a file of host/session includes a header of host/capture, directly or
  through the headers it includes (a host/stream header that names a capture
  type, say), or host/session names host/capture in DEPS: the session reaches
  the capture side only through its stream controller;
- a source file lies in no folder that CMake knows, so it is never built or
  checked;
- a header of ours includes the JSON library (<nlohmann/json.hpp>) or
  core/common/JsonCodingDetail.h, so that every file naming a record would
  compile the library's templates again: headers name the tree through
  core/common/JsonCoding.h (json_fwd.hpp), and coders live in .cpp files.

Dependencies count only when declared directly, as with DEPS files elsewhere:
a file that includes core/common/Bytes.h needs orvane_core_common in its own
DEPS even when another dependency already brings it in. A library then keeps
building when one of its dependencies stops needing a third, and each
CMakeLists says what its folder really uses.

Usage: check-layering.py --layering build/test/orvane-layering.json --root .
       check-layering.py --self-test
"""

import argparse
import json
import os
import re
import sys
import tempfile

OUR_PREFIXES = ("core/", "platform/", "host/")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
HEADER_SUFFIXES = (".h", ".hpp", ".inl", ".ipp")
# Only .cpp files may include these; JsonCodingDetail.h itself is the one header
# that brings in the library.
JSON_DETAIL = "core/common/JsonCodingDetail.h"
CPP_ONLY_HEADERS = ("nlohmann/json.hpp", JSON_DETAIL)
# Inside host the order is app -> server -> session -> stream -> capture, with
# workspace beside stream and the rail below it; a library never depends on one
# above it.
HOST_SESSION_AND_UP = ("host/session", "host/server", "host/app")
HOST_ABOVE = {
    "host/stream": HOST_SESSION_AND_UP,
    "host/workspace": HOST_SESSION_AND_UP,
    "host/capture": HOST_SESSION_AND_UP + ("host/stream", "host/workspace", "host/catalog"),
    "host/rail": HOST_SESSION_AND_UP + ("host/stream", "host/workspace"),
}
# Libraries that may depend only on the host libraries listed here (and on
# core and platform): the app catalog stands on the interfaces and on the
# capture side's window catalog, below everything that stages windows.
HOST_ONLY_ON = {"host/catalog": ("host/api", "host/capture")}
HOST_BELOW_SESSION = tuple(HOST_ABOVE)
# Libraries whose files may not include a given library's headers directly,
# even when their DEPS name it: the session calls the capture side through the
# stream's interface only, without exception.
INDIRECT_ONLY = {"host/session": {"host/capture": "host/stream"}}
# Libraries whose files may not reach a given library's headers even through
# the headers of others: the session sees no capture type at all.
NEVER_REACHES = {"host/session": "host/capture"}


def layer_of(unit):
    """The folder whose layer rules a unit obeys: tests follow their library."""
    folder = unit["folder"]
    if unit["kind"] == "library":
        return folder
    if unit["kind"] == "test" and folder.startswith("tests/"):
        mirrored = folder[len("tests/"):]
        if mirrored.startswith(OUR_PREFIXES):
            return mirrored
    return None


def upward_reason(layer, dependency):
    """Why a dependency of a unit in `layer` on `dependency` points up, or None."""
    if layer == "core/common":
        return "core/common is the base layer and depends on no other library of ours"
    if layer.startswith(("core/", "platform/")) and dependency.startswith("host/"):
        return "nothing in core or platform depends on host"
    if layer.startswith("platform/") and dependency.startswith("core/") and dependency != "core/common":
        return "platform depends on no part of core but core/common"
    if layer.startswith("core/") and dependency in ("platform/desktop", "platform/media"):
        return "core never depends on platform/desktop or platform/media"
    if NEVER_REACHES.get(layer) == dependency:
        return f"{layer} reaches {dependency} only through its stream controller"
    if layer == "host/api" and dependency.startswith("host/"):
        return "host/api holds interfaces only and depends on no other host library"
    if layer in HOST_BELOW_SESSION and dependency in HOST_ABOVE.get(layer, ()):
        return f"{layer} lies below {dependency}"
    if layer in HOST_ONLY_ON and dependency.startswith("host/") and dependency not in HOST_ONLY_ON[layer]:
        return f"{layer} depends on no host library but " + " and ".join(HOST_ONLY_ON[layer])
    return None


def library_of(path, library_folders):
    """The library folder holding `path`, by the longest matching prefix."""
    best = None
    for folder in library_folders:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(root, top):
    for directory, subdirectories, files in os.walk(os.path.join(root, top)):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith("."))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root)


def check(units, root):
    errors = []
    libraries = {u["name"]: u["folder"] for u in units if u["kind"] == "library"}
    library_folders = set(libraries.values())
    unit_folders = {}
    for unit in units:
        unit_folders.setdefault(unit["folder"], []).append(unit)

    def cmakelists(unit):
        return f'{unit["folder"]}/CMakeLists.txt'

    # Declared dependencies: ours must exist and point down.
    for unit in units:
        layer = layer_of(unit)
        for dependency in unit["deps"]:
            if not dependency.startswith("orvane_"):
                continue
            if dependency not in libraries:
                errors.append(f'{cmakelists(unit)}: {unit["name"]} depends on {dependency}, '
                              f'which is no library in ORVANE_FOLDERS')
                continue
            target = libraries[dependency]
            reason = upward_reason(layer, target) if layer and target != layer else None
            if reason:
                errors.append(f'{cmakelists(unit)}: {unit["name"]} depends on {dependency}, '
                              f'which points up: {reason}')

    # A cycle between libraries would let each side reach the other's headers.
    graph = {u["name"]: [d for d in u["deps"] if d in libraries] for u in units if u["kind"] == "library"}
    state = {}

    def visit(name, path):
        state[name] = "open"
        for dependency in graph[name]:
            if state.get(dependency) == "open":
                cycle = path[path.index(dependency):] + [dependency]
                errors.append(f'{libraries[name]}/CMakeLists.txt: dependency cycle ' + " -> ".join(cycle))
            elif dependency not in state:
                visit(dependency, path + [dependency])
        state[name] = "done"

    for name in sorted(graph):
        if name not in state:
            visit(name, [name])

    # Includes: every header of ours must come from the file's own library or
    # from a library its target names in DEPS.
    for folder, owners in sorted(unit_folders.items()):
        for path in source_files(root, folder):
            # A nested folder that is a unit of its own is checked as that unit.
            if library_of(path, unit_folders.keys()) != folder:
                continue
            targets = [u for u in owners if path in u["sources"]] or owners
            allowed = {folder}
            for target in targets:
                allowed.update(libraries[d] for d in target["deps"] if d in libraries)
            indirect = INDIRECT_ONLY.get(folder, {}) if all(t["kind"] == "library" for t in targets) else {}
            names = " and ".join(t["name"] for t in targets)
            names += " does not" if len(targets) == 1 else " do not"
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    header = match.group(1)
                    if (header in CPP_ONLY_HEADERS and path.endswith(HEADER_SUFFIXES)
                            and path.startswith(OUR_PREFIXES) and path != JSON_DETAIL):
                        errors.append(f'{path}:{number}: a header includes "{header}": name the tree '
                                      f'through core/common/JsonCoding.h and define coders in .cpp files')
                        continue
                    if not header.startswith(OUR_PREFIXES):
                        continue
                    library = library_of(header, library_folders)
                    if library is None:
                        errors.append(f'{path}:{number}: includes "{header}", which belongs to no '
                                      f'library listed in ORVANE_FOLDERS')
                    elif via := indirect.get(library):
                        errors.append(f'{path}:{number}: includes "{header}": {folder} reaches '
                                      f'{library} only through {via}')
                    elif library not in allowed:
                        dependency = next(n for n, f in libraries.items() if f == library)
                        errors.append(f'{path}:{number}: includes "{header}" of {dependency}, '
                                      f'which {names} depend on: add {dependency} to '
                                      f'DEPS in {cmakelists(targets[0])}')

    # Headers of ours that a library's files bring in through other headers.
    for folder, forbidden in sorted(NEVER_REACHES.items()):
        for path in source_files(root, folder):
            if library_of(path, unit_folders.keys()) != folder:
                continue
            for number, header in includes_of(root, path):
                if not header.startswith(OUR_PREFIXES) or library_of(header, library_folders) == forbidden:
                    continue
                chain = reaching(root, header, forbidden, library_folders)
                if chain:
                    errors.append(f'{path}:{number}: includes "{header}", which brings in "{chain[-1]}" '
                                  f'(through {" -> ".join(chain[:-1])}): {folder} sees no type of {forbidden}')

    # Source files that no CMakeLists reaches are never built nor checked.
    for top in ("core", "platform", "host", "tests"):
        for path in source_files(root, top):
            if library_of(path, unit_folders.keys()) is None:
                errors.append(f'{path}: belongs to no library or test folder that CMake reads; '
                              f'list its folder in ORVANE_FOLDERS of the root CMakeLists.txt')
    return errors


def includes_of(root, path):
    """(line number, header) for each include of `path`; none when it is missing."""
    try:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            return [(number, match.group(1)) for number, line in enumerate(text, 1)
                    if (match := INCLUDE.match(line))]
    except FileNotFoundError:
        return []


def reaching(root, start, forbidden, library_folders):
    """The shortest include chain from `start` to a header of `forbidden`, or None."""
    previous = {start: None}
    queue = [start]
    while queue:
        header = queue.pop(0)
        if library_of(header, library_folders) == forbidden:
            chain = [header]
            while previous[chain[-1]] is not None:
                chain.append(previous[chain[-1]])
            return chain[::-1]
        for _, included in includes_of(root, header):
            if included.startswith(OUR_PREFIXES) and included not in previous:
                previous[included] = header
                queue.append(included)
    return None


def self_test():
    """Plants a wrong include and an upward dependency in a small tree."""
    def unit(kind, name, folder, deps, sources=()):
        return {"kind": kind, "name": name, "folder": folder, "deps": list(deps),
                "sources": list(sources)}

    files = {
        "core/common/Bytes.h": "#pragma once\n",
        "core/wire/Packet.h": '#pragma once\n#include "core/common/Bytes.h"\n#include <vector>\n',
        "core/wire/Packet.cpp": '#include "core/wire/Packet.h"\n\n#include "core/transport/Link.h"\n',
        "core/transport/Link.h": '#include "core/wire/Packet.h"\n#include "core/common/Bytes.h"\n',
        "core/common/JsonCodingDetail.h": '#pragma once\n#include <nlohmann/json.hpp>\n',
        "core/wire/Record.h": '#pragma once\n#include <nlohmann/json.hpp>\n',
        "core/wire/Record.cpp": '#include <nlohmann/json.hpp>\n#include "core/common/JsonCodingDetail.h"\n',
        "platform/store/Store.cpp": '#include "core/common/Bytes.h"\n',
        "tests/core/wire/PacketTest.cpp": '#include "core/wire/Packet.h"\n#include "core/common/Bytes.h"\n',
        "bench/bench_packet.cpp": '#include "core/wire/Packet.h"\n',
        "host/capture/Engine.h": '#pragma once\n',
        "host/stream/Stream.h": '#pragma once\n#include "host/stream/Types.h"\n',
        "host/stream/Types.h": '#pragma once\n#include "host/capture/Engine.h"\n',
        "host/stream/Pipeline.h": '#pragma once\n#include "host/capture/Engine.h"\n',
        "host/session/Session.cpp": '#include "host/stream/Stream.h"\n#include "host/capture/Engine.h"\n',
        "host/api/Port.h": '#pragma once\n#include "core/common/Bytes.h"\n',
    }
    units = [
        unit("library", "orvane_core_common", "core/common", ["fmt::fmt"]),
        unit("library", "orvane_core_wire", "core/wire", ["orvane_core_common"], ["core/wire/Packet.cpp"]),
        unit("library", "orvane_core_transport", "core/transport", ["orvane_core_common", "orvane_core_wire"]),
        unit("library", "orvane_platform_store", "platform/store", ["orvane_core_common"],
             ["platform/store/Store.cpp"]),
        unit("test", "orvane_core_wire_tests", "tests/core/wire", ["orvane_core_wire"],
             ["tests/core/wire/PacketTest.cpp"]),
        unit("bench", "bench_packet", "bench", ["orvane_core_wire"], ["bench/bench_packet.cpp"]),
        unit("library", "orvane_platform_runtime", "platform/runtime", []),
        unit("library", "orvane_host_capture", "host/capture", []),
        unit("library", "orvane_host_stream", "host/stream", ["orvane_host_capture"]),
        unit("library", "orvane_host_session", "host/session", ["orvane_host_stream"]),
        unit("library", "orvane_host_api", "host/api", ["orvane_core_common"]),
        unit("library", "orvane_host_catalog", "host/catalog", ["orvane_host_api", "orvane_host_capture"]),
    ]
    expected = [
        'core/wire/Packet.cpp:3: includes "core/transport/Link.h" of orvane_core_transport, which '
        'orvane_core_wire does not depend on: add orvane_core_transport to DEPS in core/wire/CMakeLists.txt',
        'core/wire/Record.h:2: a header includes "nlohmann/json.hpp": name the tree through '
        'core/common/JsonCoding.h and define coders in .cpp files',
        'host/session/Session.cpp:2: includes "host/capture/Engine.h": host/session reaches '
        'host/capture only through host/stream',
        'tests/core/wire/PacketTest.cpp:2: includes "core/common/Bytes.h" of orvane_core_common, which '
        'orvane_core_wire_tests does not depend on: add orvane_core_common to DEPS in '
        'tests/core/wire/CMakeLists.txt',
        'host/session/Session.cpp:1: includes "host/stream/Stream.h", which brings in "host/capture/Engine.h" '
        '(through host/stream/Stream.h -> host/stream/Types.h): host/session sees no type of host/capture',
    ]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        found = check(units, root)
        if found != expected:
            failures.append("planted includes: got\n  " + "\n  ".join(found))

        units[3]["deps"].append("orvane_core_wire")
        units[0]["deps"].append("orvane_platform_runtime")
        units[4]["deps"].append("orvane_core_common")
        units[1]["deps"].append("orvane_core_transport")
        units[8]["deps"].append("orvane_host_session")
        units[10]["deps"].append("orvane_host_capture")
        units[11]["deps"].append("orvane_host_session")
        units[9]["deps"].append("orvane_host_capture")
        with open(os.path.join(root, "host/stream/Types.h"), "w", encoding="utf-8") as out:
            out.write('#pragma once\n')
        with open(os.path.join(root, "host/session/Session.cpp"), "w", encoding="utf-8") as out:
            out.write('#include "host/stream/Stream.h"\n')
        with open(os.path.join(root, "core/wire/Packet.cpp"), "w", encoding="utf-8") as out:
            out.write('#include "core/wire/Packet.h"\n')
        with open(os.path.join(root, "core/wire/Record.h"), "w", encoding="utf-8") as out:
            out.write('#pragma once\n#include <nlohmann/json_fwd.hpp>\n')
        os.makedirs(os.path.join(root, "core/orphan"))
        with open(os.path.join(root, "core/orphan/Lost.cpp"), "w", encoding="utf-8") as out:
            out.write('#include "core/wire/Packet.h"\n')
        found = check(units, root)
        expected = [
            "core/common/CMakeLists.txt: orvane_core_common depends on orvane_platform_runtime, which points up: "
            "core/common is the base layer and depends on no other library of ours",
            "platform/store/CMakeLists.txt: orvane_platform_store depends on orvane_core_wire, which points "
            "up: platform depends on no part of core but core/common",
            "host/stream/CMakeLists.txt: orvane_host_stream depends on orvane_host_session, which points up: "
            "host/stream lies below host/session",
            "host/session/CMakeLists.txt: orvane_host_session depends on orvane_host_capture, which points up: "
            "host/session reaches host/capture only through its stream controller",
            "host/api/CMakeLists.txt: orvane_host_api depends on orvane_host_capture, which points up: "
            "host/api holds interfaces only and depends on no other host library",
            "host/catalog/CMakeLists.txt: orvane_host_catalog depends on orvane_host_session, which points up: "
            "host/catalog depends on no host library but host/api and host/capture",
            "core/wire/CMakeLists.txt: dependency cycle orvane_core_transport -> orvane_core_wire -> "
            "orvane_core_transport",
            "host/stream/CMakeLists.txt: dependency cycle orvane_host_session -> orvane_host_stream -> "
            "orvane_host_session",
            "core/orphan/Lost.cpp: belongs to no library or test folder that CMake reads; list its folder "
            "in ORVANE_FOLDERS of the root CMakeLists.txt",
        ]
        if found != expected:
            failures.append("planted dependencies: got\n  " + "\n  ".join(found))
    for failure in failures:
        print(f"check-layering self-test failed on {failure}", file=sys.stderr)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--layering", help="orvane-layering.json written by CMake")
    parser.add_argument("--root", help="the source tree")
    parser.add_argument("--self-test", action="store_true")
    arguments = parser.parse_args()
    if arguments.self_test:
        return self_test()
    if not arguments.layering or not arguments.root:
        parser.error("--layering and --root are needed")
    with open(arguments.layering, encoding="utf-8") as text:
        units = json.load(text)
    errors = check(units, os.path.abspath(arguments.root))
    for error in errors:
        print(f"layering: {error}", file=sys.stderr)
    if errors:
        print(f"layering: {len(errors)} violation(s)", file=sys.stderr)
        return 1
    print(f"layering: {sum(1 for u in units)} targets checked, no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main())
