#!/usr/bin/env python3
"""Fails when a module includes a folder it may not use.

Reads the manifest the build writes (one line per module or program: its folder and its link
lists), cmake/layers.txt (the layer of each folder) and cmake/system_headers.txt (which folders
may include a system or library header), then checks that
  - every module links only modules on a lower layer, and so do its tests,
  - every quoted include that names a module folder names the file's own module or one it
    reaches through its link list (test files may also use the module's test link list), and
  - every angle-bracket include of a header in the table comes from a folder allowed there.

Usage: check_layers.py <source folder> <manifest>
       check_layers.py --self-test      runs the check on a small violating tree
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
# Files that only tests compile: *_test.cc and the fixtures and helpers beside them.
TEST_FILE = re.compile(r'(_test\.cc|_testing\.h|_fixture\.h)$|^test_[^/]*\.h$')
PROGRAM_FILE = re.compile(r'(^|_)main\.cc$')


def read_layers(path):
    layers = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if line:
                layers[line[0]] = int(line[1])
    return layers


def read_system_headers(path):
    """The header rows (name or its start, allowed folders) and the folders that may use them all."""
    rows, anything = [], []
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.split('#', 1)[0].split()
            if not fields:
                continue
            if fields[0] == '*':
                anything.extend(fields[1:])
            else:
                rows.append((fields[0], fields[1:]))
    return rows, anything


def within(folder, names):
    return any(folder == name or folder.startswith(name + '/') for name in names)


def layer_of(folder, layers):
    """The layer of the deepest folder in the table that holds `folder`."""
    best = None
    for name, rank in layers.items():
        if folder == name or folder.startswith(name + '/'):
            if best is None or len(name) > len(best[0]):
                best = (name, rank)
    return None if best is None else best[1]


def read_manifest(path):
    modules, programs = {}, []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            head, deps, test_deps = line.split('|')
            kind, name, folder, *source = head.split(' ')
            entry = {
                'name': name,
                'folder': folder,
                'sources': source[0].split(',') if source and source[0] else [],
                'deps': [d[len('vuvo_'):] for d in deps.split(',') if d.startswith('vuvo_')],
                'test_deps': [d[len('vuvo_'):] for d in test_deps.split(',') if d.startswith('vuvo_')],
            }
            if kind == 'module':
                modules[name] = entry
            else:
                programs.append(entry)
    return modules, programs


def closure(names, modules):
    seen, todo = set(), list(names)
    while todo:
        name = todo.pop()
        if name in seen or name not in modules:
            continue
        seen.add(name)
        todo.extend(modules[name]['deps'])
    return seen


def owner(include, folders):
    """The module whose folder holds the included path (deepest match), or None."""
    best = None
    parent = os.path.dirname(include)
    for folder, name in folders.items():
        if parent == folder or parent.startswith(folder + '/'):
            if best is None or len(folder) > len(best[0]):
                best = (folder, name)
    return None if best is None else best[1]


def check(source_dir, manifest, layers_file, headers_file):
    layers = read_layers(layers_file)
    header_rows, anything = read_system_headers(headers_file)
    modules, programs = read_manifest(manifest)
    folders = {m['folder']: name for name, m in modules.items()}
    problems = []

    for name, m in sorted(modules.items()):
        rank = layer_of(m['folder'], layers)
        if rank is None:
            problems.append(f"{m['folder']}: not in cmake/layers.txt; give the folder a layer there")
            continue
        for dep, who in [(d, 'links') for d in m['deps']] + [(d, 'tests link') for d in m['test_deps']]:
            if dep not in modules:
                continue
            dep_rank = layer_of(modules[dep]['folder'], layers)
            if dep_rank is not None and dep_rank >= rank:
                problems.append(f"{m['folder']}: {who} vuvo_{dep} ({modules[dep]['folder']}, layer {dep_rank}) "
                                f"from layer {rank}; a module and its tests may only use lower layers")

    program_sources = {s for p in programs for s in p['sources']}
    units = []  # (file, allowed modules)
    for name, m in modules.items():
        own = closure([name], modules)
        with_tests = own | closure(m['test_deps'], modules)
        path = os.path.join(source_dir, m['folder'])
        for file in sorted(os.listdir(path)):
            rel = f"{m['folder']}/{file}"
            if not file.endswith(('.cc', '.h')) or rel in program_sources:
                continue
            if PROGRAM_FILE.search(file):
                problems.append(f'{rel}: a process entry not declared with vuvo_program, so its includes '
                                'cannot be checked')
                continue
            units.append((rel, with_tests if TEST_FILE.search(file) else own))
    for p in programs:
        for source in p['sources']:
            units.append((source, closure(p['deps'], modules) | {folders.get(p['folder'])}))

    for rel, allowed in units:
        with open(os.path.join(source_dir, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            target = owner(include, folders)
            if target is not None and target not in allowed:
                problems.append(f'{rel}: includes "{include}" of module {target} '
                                f'({modules[target]["folder"]}), which is not on its link list')
        folder = os.path.dirname(rel)
        for include in SYSTEM_INCLUDE.findall(text):
            rows = [row for row in header_rows if include.startswith(row[0])]
            if not rows:
                continue
            start, users = max(rows, key=lambda row: len(row[0]))
            if not within(folder, users + anything):
                problems.append(f'{rel}: includes <{include}>, which only {", ".join(users)} may use '
                                f'(cmake/system_headers.txt)')
    return problems


def self_test():
    """The check must fail on a reach upwards, on a link or a test link to a higher layer and on a
    system header outside its folders, and pass otherwise."""
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        write('layers.txt', 'low 0\nhigh 1\n')
        write('headers.txt', '* tool\nnet/ high\n')
        write('low/a.h', '#pragma once\n#include <vector>\n')
        write('high/b.cc', '#include "low/a.h"\n#include "high/b.h"\n#include <net/get.h>\n')
        write('high/b.h', '#pragma once\n')
        write('good.txt', 'module low low |x|\nmodule high high |vuvo_low|\n')
        write('up.txt', 'module low low |x|\nmodule high high |vuvo_low|\n')
        write('low/bad.cc', '#include "high/b.h"\n')
        write('uplink.txt', 'module low low |vuvo_high|\nmodule high high |vuvo_low|\n')
        write('test_uplink.txt', 'module low low ||vuvo_high\nmodule high high |vuvo_low|\n')
        layers, headers = os.path.join(root, 'layers.txt'), os.path.join(root, 'headers.txt')
        os.remove(os.path.join(root, 'low/bad.cc'))
        good = check(root, os.path.join(root, 'good.txt'), layers, headers)
        write('low/bad.cc', '#include "high/b.h"\n')
        up = check(root, os.path.join(root, 'up.txt'), layers, headers)
        uplink = check(root, os.path.join(root, 'uplink.txt'), layers, headers)
        test_uplink = check(root, os.path.join(root, 'test_uplink.txt'), layers, headers)
        os.remove(os.path.join(root, 'low/bad.cc'))
        write('low/c.cc', '#include <net/get.h>\n')
        header = check(root, os.path.join(root, 'good.txt'), layers, headers)
    failures = []
    if good:
        failures.append(f'a clean tree was refused: {good}')
    if not any('low/bad.cc: includes "high/b.h"' in p for p in up):
        failures.append(f'an include of a higher module passed: {up}')
    if not any('links vuvo_high' in p for p in uplink):
        failures.append(f'a link to a higher layer passed: {uplink}')
    if not any('tests link vuvo_high' in p for p in test_uplink):
        failures.append(f'a test link to a higher layer passed: {test_uplink}')
    if not any('low/c.cc: includes <net/get.h>' in p for p in header):
        failures.append(f'a system header outside its folders passed: {header}')
    for failure in failures:
        print('FAIL', failure)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    source_dir, manifest = argv[1], argv[2]
    problems = check(source_dir, manifest, os.path.join(source_dir, 'cmake', 'layers.txt'),
                     os.path.join(source_dir, 'cmake', 'system_headers.txt'))
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} layering problem(s); the allowed arrows are in cmake/layers.txt and the README')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
