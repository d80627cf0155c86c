#!/usr/bin/env python3
"""Holds the subsystems of src/ to their layering.

Each subsystem is a folder of src/ and a static archive. src/CMakeLists.txt
declares which subsystems each one uses; this check fails when

  - the declared uses form a cycle;
  - a file of a subsystem includes a header of a subsystem it does not use,
    directly or through the ones it uses (a public header include/ka_xbm2/X.h
    belongs to subsystem X; types.h to none; ka_xbm2.h, which includes them
    all, to every one);
  - a file of the compound-file code's reading side (storage/read/) includes
    a header of its writing side (storage/write/), or the other way round;
  - an object of a subsystem needs a symbol (nm: undefined) that only objects
    of subsystems it does not use define;
  - a program of the tools folder includes an internal header of src/ other
    than a subsystem's declared interface for programs (tool_interface.h).

Usage: check_layers.py --src DIR --include DIR [--tools DIR]
                       --layer NAME=USED,USED... (one per subsystem)
                       --archive NAME=PATH (one per subsystem)
Prints every violation and exits 1 when there is one.
"""
import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
# Sides of a subsystem that must not include each other's headers.
SIDES = {'storage': ('read', 'write')}
# The one internal header of a subsystem that programs built on it include.
TOOL_INTERFACE = 'tool_interface.h'
# nm -P symbol types that define a symbol (global, weak and unique ones).
DEFINING = set('ABCDGRSTuVWi')


def parse_pairs(values):
    pairs = {}
    for value in values:
        name, _, rest = value.partition('=')
        pairs[name] = rest
    return pairs


def closure(uses, name):
    """Every subsystem that `name` may use: its uses and theirs."""
    seen, todo = set(), list(uses.get(name, ()))
    while todo:
        used = todo.pop()
        if used not in seen:
            seen.add(used)
            todo.extend(uses.get(used, ()))
    return seen


def find_cycle(uses):
    state = {}

    def visit(node, path):
        state[node] = 'open'
        for used in uses.get(node, ()):
            if state.get(used) == 'open':
                return path + [node, used]
            if used not in state:
                found = visit(used, path + [node])
                if found:
                    return found
        state[node] = 'done'
        return None

    for node in uses:
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def owner_of(path, src, include, subsystems):
    """The subsystems a resolved header belongs to (an empty set for none)."""
    rel = os.path.relpath(path, src)
    if not rel.startswith('..'):
        first = rel.split(os.sep)[0]
        return {first} if first in subsystems else set()
    rel = os.path.relpath(path, os.path.join(include, 'ka_xbm2'))
    if not rel.startswith('..'):
        stem = os.path.splitext(rel)[0]
        if stem == 'ka_xbm2':
            return set(subsystems)
        return {stem} if stem in subsystems else set()
    return set()


def resolve(name, including, src, include):
    for base in (os.path.dirname(including), src, include):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None  # a system or platform header


def side_of(path, src):
    parts = os.path.relpath(path, src).split(os.sep)
    if len(parts) > 2 and parts[0] in SIDES and parts[1] in SIDES[parts[0]]:
        return parts[0], parts[1]
    return None


def includes_in(folder, src, include):
    """(file, line number, included name, resolved header) of every #include
    of a project header in the sources below folder."""
    for root, _, files in os.walk(folder):
        for file in sorted(files):
            if not file.endswith(('.h', '.cc', '.c')):
                continue
            path = os.path.join(root, file)
            with open(path, encoding='utf-8') as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                header = resolve(m.group(1), path, src, include) if m else None
                if header:
                    yield path, number, m.group(1), header


def check_includes(src, include, uses, problems):
    subsystems = set(uses)
    for sub in sorted(subsystems):
        allowed = closure(uses, sub) | {sub}
        for path, number, name, header in includes_in(os.path.join(src, sub), src, include):
            where = '%s:%d' % (os.path.relpath(path, src), number)
            for owner in sorted(owner_of(header, src, include, subsystems) - allowed):
                problems.append('%s: %s includes "%s" of %s, which it does not use' % (where, sub, name, owner))
            mine, theirs = side_of(path, src), side_of(header, src)
            if mine and theirs and mine[0] == theirs[0] and mine[1] != theirs[1]:
                problems.append('%s: the %s side of %s includes "%s" of its %s side'
                                % (where, mine[1], mine[0], name, theirs[1]))


def check_tools(tools, src, include, problems):
    for path, number, name, header in includes_in(tools, src, include):
        internal = not os.path.relpath(header, src).startswith('..')
        if internal and os.path.basename(header) != TOOL_INTERFACE:
            problems.append('%s:%d: a tool includes "%s", not a declared interface (%s)'
                            % (os.path.relpath(path, tools), number, name, TOOL_INTERFACE))


def symbols(archive):
    """Per member of the archive: the symbols it defines and those it needs."""
    out = subprocess.run(['nm', '-P', archive], check=True, capture_output=True, text=True).stdout
    members, member = {}, None
    for line in out.splitlines():
        if line.endswith(':'):
            member = line[:-1].split('[')[-1].rstrip(']')
            members[member] = (set(), set())
            continue
        fields = line.split()
        if member is None or len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == 'U':
            members[member][1].add(name)
        elif kind in DEFINING:
            members[member][0].add(name)
    return members


def demangle(name):
    out = subprocess.run(['c++filt', name], capture_output=True, text=True).stdout.strip()
    return out or name


def check_symbols(archives, uses, problems):
    defined_by = {}
    tables = {sub: symbols(path) for sub, path in archives.items()}
    for sub, members in tables.items():
        for defined, _ in members.values():
            for name in defined:
                defined_by.setdefault(name, set()).add(sub)
    for sub, members in sorted(tables.items()):
        allowed = closure(uses, sub) | {sub}
        for member, (_, needed) in sorted(members.items()):
            for name in sorted(needed):
                owners = defined_by.get(name)
                if owners and not owners & allowed:
                    problems.append('%s (%s) needs %s, defined only by %s, which it does not use'
                                    % (sub, member, demangle(name), ', '.join(sorted(owners))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--src', required=True)
    parser.add_argument('--include', required=True)
    parser.add_argument('--layer', action='append', default=[])
    parser.add_argument('--archive', action='append', default=[])
    parser.add_argument('--tools')
    args = parser.parse_args()
    uses = {name: [u for u in rest.split(',') if u] for name, rest in parse_pairs(args.layer).items()}
    archives = parse_pairs(args.archive)
    problems = []
    for sub, used in sorted(uses.items()):
        for u in used:
            if u not in uses:
                problems.append('%s uses %s, which is no subsystem' % (sub, u))
    cycle = find_cycle(uses)
    if cycle:
        problems.append('the declared uses form a cycle: ' + ' -> '.join(cycle))
    for sub in sorted(set(uses) - set(archives)):
        problems.append('no archive given for %s' % sub)
    check_includes(os.path.abspath(args.src), os.path.abspath(args.include), uses, problems)
    check_symbols(archives, uses, problems)
    if args.tools:
        check_tools(os.path.abspath(args.tools), os.path.abspath(args.src), os.path.abspath(args.include), problems)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print('%d subsystems, layering holds' % len(uses))
    return 0


if __name__ == '__main__':
    sys.exit(main())
