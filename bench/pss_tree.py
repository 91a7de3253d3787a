#!/usr/bin/env python3
"""Proportional set size of a group of processes, steady on a busy machine.

The kernel's PSS divides a shared page among every process that maps it, so the figure of a
program falls when other programs built on the same web engine run beside it (other tests on a
shared machine). Here a page's sharers are the processes that map it less those outside the
group that map the web engine's library: on an otherwise quiet desktop the figure is the
kernel's PSS, and it stays that on a busy one. Reading page frames takes root; without it the
kernel's PSS is printed and the first line says so.

Usage: pss_tree.py PID...   prints "total <kB>" and then "<pid> <name> <kB>" per process.
"""
import os
import sys
from array import array
from collections import Counter

PAGE = 4096
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
ENGINE = "libwebkit2gtk-4.1.so"


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def resident_ranges(pid):
    """(start, end) of every mapping with resident pages."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = (int(x, 16) for x in head.split("-"))
                current = (start, end)
            elif head == "Rss:" and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def frames(pid):
    """The page frame numbers of the process's resident pages."""
    out = []
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in resident_ranges(pid):
            pagemap.seek(start // PAGE * 8)
            entries = array("Q")
            entries.frombytes(pagemap.read((end - start) // PAGE * 8))
            out.extend(e & PFN_MASK for e in entries if e & PRESENT)
    return out


def engine_users(group):
    """Processes outside the group that map the web engine's library."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in group:
            continue
        try:
            with open(f"/proc/{entry}/maps") as f:
                if ENGINE in f.read():
                    out.append(int(entry))
        except OSError:
            continue
    return out


def map_counts(pfns):
    """How many mappings each frame has, from the kernel's count."""
    counts = {}
    with open("/proc/kpagecount", "rb") as f:
        for pfn in sorted(pfns):
            f.seek(pfn * 8)
            counts[pfn] = int.from_bytes(f.read(8), "little")
    return counts


def kernel_pss(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def main(pids):
    per_process = {}
    try:
        by_pid = {}
        for pid in pids:
            try:
                by_pid[pid] = set(frames(pid))
            except (FileNotFoundError, ProcessLookupError):
                continue  # ended meanwhile
        ours = set().union(*by_pid.values()) if by_pid else set()
        others = Counter()
        for pid in engine_users(set(pids)):
            try:
                others.update(set(frames(pid)) & ours)
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
        counts = map_counts(ours)
        for pid, pfns in by_pid.items():
            share = sum(1 / max(1, counts[p] - others[p]) for p in pfns)
            per_process[pid] = round(share * PAGE / 1024)
    except PermissionError:
        print("note: not root; the kernel's PSS, which other programs sharing libraries lower")
        for pid in pids:
            try:
                per_process[pid] = kernel_pss(pid)
            except OSError:
                continue
    print(f"total {sum(per_process.values())}")
    for pid, kb in per_process.items():
        print(f"{pid} {name_of(pid)} {kb}")


if __name__ == "__main__":
    main([int(p) for p in sys.argv[1:]])
