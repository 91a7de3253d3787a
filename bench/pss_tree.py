#!/usr/bin/env python3
"""Proportional set size of a group of processes, steady on a busy machine.

The kernel's PSS divides a shared page among every process on the machine that maps it, so the
figure of a program falls while other programs built on the same libraries run beside it (other
tests on a shared machine) and jumps back when they end. Here a page is divided among the
processes of the group's own desktop only: those with the same X display in their environment
as the group's first process (the window manager, the other applications, the session's buses;
not the display server, which shares little more than the C library with them). On an otherwise
quiet desktop that is the kernel's PSS, and it stays that on a busy machine, whatever runs on
other displays. Reading page frames takes root; without it the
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


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def display_of(pid):
    """The X display in the process's environment, or None."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"DISPLAY="):
                    return entry[len(b"DISPLAY="):]
    except OSError:
        pass
    return None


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
    """The page frame numbers of the process's resident pages (a frame mapped twice, twice)."""
    out = []
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in resident_ranges(pid):
            pagemap.seek(start // PAGE * 8)
            entries = array("Q")
            entries.frombytes(pagemap.read((end - start) // PAGE * 8))
            out.extend(e & PFN_MASK for e in entries if e & PRESENT)
    if out and not any(out):
        raise PermissionError("page frame numbers are hidden")
    return out


def desktop_of(pids):
    """The other processes on the group's X display."""
    display = display_of(pids[0]) if pids else None
    if display is None:
        return []
    group = set(pids)
    return [int(e) for e in os.listdir("/proc")
            if e.isdigit() and int(e) not in group and display_of(e) == display]


def kernel_pss(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def shares(pids):
    """Per process of `pids`, its share in kB of the pages that its desktop maps."""
    by_pid = {}
    for pid in pids:
        try:
            by_pid[pid] = frames(pid)
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended meanwhile
    ours = set().union(*by_pid.values()) if by_pid else set()
    mappings = Counter()
    for pfns in by_pid.values():
        mappings.update(pfns)
    for pid in desktop_of(pids):
        try:
            mappings.update(p for p in frames(pid) if p in ours)
        except (FileNotFoundError, ProcessLookupError):
            continue
    return {pid: round(sum(1 / mappings[p] for p in pfns) * PAGE / 1024)
            for pid, pfns in by_pid.items()}


def main(pids):
    try:
        per_process = shares(pids)
    except PermissionError:
        print("note: not root; the kernel's PSS, which other programs sharing libraries lower")
        per_process = {}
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
