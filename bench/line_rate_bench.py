#!/usr/bin/env python3
"""Line-rate benchmark: what it costs to read a monitor's real-time stream at 115 200 bit/s.

A feeder replays a captured 625-byte packet stream into a pseudo-terminal paced at exactly
115 200 baud (11 520 bytes/s), in writes of 1, 16 and 62 bytes (the pieces real UARTs and USB
adapters hand over). It measures the CPU (utime + stime from /proc/<pid>/stat) of
`kymctl log` and of kym-display offscreen (real-time tab shown; also with the hex view and
with the "Raw Data" tab shown) and, in the same run, of `cat` reading a second pty written with
the same pieces at the same moments; it prints each one's CPU as a multiple of cat's, with the
packets that reached the CSV file against those sent.

Run by hand, holding the build lock (it measures CPU):
  flock /tmp/kym-build.lock python3 bench/line_rate_bench.py --build build
Options: --seconds N (feed time per run, default 12), --sizes 1,16,62,
--targets kymctl,window,window-hex,window-raw(,window-settings), --runs N (median of N, default 1),
--flood N (instead: the simulator streams N packets/s straight into the target for --seconds),
--rss N (instead: the simulator streams at line rate for N seconds while the target's memory
is sampled; run it without the lock, but not while a row above is measuring).
Everything stays on this machine: ptys only, no network.
"""

import argparse
import fcntl
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

BAUD_BYTES_PER_S = 115200 / 10  # 8N1: ten bit times a byte
PACKET = 625
HEADER = b"\xfe\xff\x05"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def raw_open(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def capture(build, count, workdir):
    """count whole 625-byte packets from the simulator, aligned on their header."""
    link = os.path.join(workdir, "sim-link")
    sim = subprocess.Popen([os.path.join(build, "sim", "kym-sim"), "--pty", "--link", link,
                            "--stream", "625", "--stream-now", "--interval-ms", "2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(link):
                break
            time.sleep(0.05)
        fd = raw_open(link)
        data = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            data += os.read(fd, 65536)
            start = data.find(HEADER)
            if start >= 0 and len(data) - start >= (count + 1) * PACKET:
                stream = data[start:start + count * PACKET]
                if all(stream[i * PACKET:i * PACKET + 3] == HEADER for i in range(count)):
                    os.close(fd)
                    return stream
                data = data[start + 1:]
        raise SystemExit("could not capture packets from kym-sim")
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait()


def profiled(cmd):
    # KYM_BENCH_PERF=FILE: the target runs under `perf record` (its CPU figure then
    # includes perf's own; for finding where the time goes, not for the table).
    out = os.environ.get("KYM_BENCH_PERF")
    return ["perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", os.environ.get("KYM_BENCH_PERF_HZ", "300"), "-o", out, "--"] + cmd if out else cmd


def start_target(target, build, slave_path, workdir, run_seconds):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    csv = os.path.join(workdir, "out.csv")
    if os.path.exists(csv):
        os.unlink(csv)
    if target == "cat":
        return subprocess.Popen(["cat", slave_path], stdout=subprocess.DEVNULL), None
    if target == "kymctl":
        cmd = [os.path.join(build, "src", "cli", "kymctl"), "--serial", slave_path, "--baud",
               "115200", "log", "--csv", csv, "--seconds", str(run_seconds)]
        return subprocess.Popen(profiled(cmd), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env), csv
    # The window, with its own settings: the CSV file to write and the serial transport.
    config = os.path.join(workdir, "config")
    os.makedirs(os.path.join(config, "KYMdisplay"), exist_ok=True)
    with open(os.path.join(config, "KYMdisplay", "KYMdisplay.ini"), "w") as f:
        f.write(f"[startup]\nCSVpath={csv}\nComMethod=1\nClientRemoteHost=127.0.0.1\n")
    env["XDG_CONFIG_HOME"] = config
    env["HOME"] = workdir
    cmd = [os.path.join(build, "src", "ui", "kym-display"), "--port", slave_path, "--open",
           "--quit-after", str(run_seconds)]
    if target == "window-hex":
        cmd.append("--hex")
    if target == "window-raw":
        cmd += ["--tab", "3"]
    if target == "window-settings":
        # The values are not drawn: what reading and logging cost the window by themselves.
        cmd += ["--tab", "1"]
    return subprocess.Popen(profiled(cmd), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env), csv


def csv_lines(csv):
    if not csv or not os.path.exists(csv):
        return 0
    with open(csv, "rb") as f:
        return sum(1 for line in f if line[:1].isdigit())


def drain_master(master):
    try:
        while os.read(master, 65536):
            pass
    except (BlockingIOError, OSError):
        pass


def open_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    fcntl.fcntl(master, fcntl.F_SETFL, fcntl.fcntl(master, fcntl.F_GETFL) | os.O_NONBLOCK)
    return master, slave


def run_once(target, build, stream, size, seconds, workdir, warmup=2.5):
    """cat and the target each read a pty of their own, fed by the same writes at the same
    moments, so that both see exactly the same pieces: returns (cat CPU %, target CPU %,
    packets sent, CSV lines, target RSS)."""
    ptys = [open_pty(), open_pty()]
    packets = int(seconds * BAUD_BYTES_PER_S / PACKET)
    feed = (stream * (packets // (len(stream) // PACKET) + 1))[:packets * PACKET]
    cat = subprocess.Popen(["cat", os.ttyname(ptys[0][1])], stdout=subprocess.DEVNULL)
    proc, csv = start_target(target, build, os.ttyname(ptys[1][1]), workdir,
                             warmup + seconds + 3)
    time.sleep(warmup)
    masters = [m for m, _ in ptys]
    for m in masters:
        drain_master(m)
    c0 = [cpu_seconds(cat.pid), cpu_seconds(proc.pid)]
    t0 = time.monotonic()
    sent = 0
    while sent < len(feed):
        due = t0 + sent / BAUD_BYTES_PER_S
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        piece = feed[sent:sent + size]
        for m in masters:
            os.write(m, piece)
        sent += size
        if sent % 4096 < size:
            for m in masters:
                drain_master(m)
    time.sleep(0.5)
    wall = time.monotonic() - t0
    c1 = [cpu_seconds(cat.pid), cpu_seconds(proc.pid)]
    rss = rss_kib(proc.pid)
    cat.terminate()
    cat.wait()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for m, sl in ptys:
        os.close(m)
        os.close(sl)
    cat_cpu = (c1[0] - c0[0]) / wall * 100
    cpu = (c1[1] - c0[1]) / wall * 100
    return cat_cpu, cpu, packets, csv_lines(csv), rss


def flood(build, target, rate, seconds, workdir):
    """The simulator streams `rate` packets/s into the target: packets logged vs sent, and
    the simulator's memory early and late in the stream."""
    link = os.path.join(workdir, "flood-link")
    if os.path.lexists(link):
        os.unlink(link)
    lead_ms = 3000
    sim = subprocess.Popen([os.path.join(build, "sim", "kym-sim"), "--pty", "--link", link,
                            "--stream", "625", "--rate", str(rate), "--stream-after",
                            str(lead_ms), "--stream-for", str(int(seconds * 1000))],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for _ in range(100):
        if os.path.exists(link):
            break
        time.sleep(0.05)
    proc, csv = start_target(target, build, os.path.realpath(link), workdir,
                             lead_ms / 1000 + seconds + 3)
    time.sleep(lead_ms / 1000 + 1)
    rss_early = rss_kib(sim.pid)
    c0 = cpu_seconds(proc.pid)
    time.sleep(seconds - 1)
    rss_late = rss_kib(sim.pid)
    c1 = cpu_seconds(proc.pid)
    if target == "cat":
        time.sleep(1)
        proc.terminate()
    proc.wait()
    sim.send_signal(signal.SIGTERM)
    out, _ = sim.communicate()
    sent = 0
    for line in out.splitlines():
        if line.startswith("packets sent "):
            sent = int(line.split()[2])
    cpu = (c1 - c0) / (seconds - 1) * 100
    return sent, csv_lines(csv), rss_early, rss_late, cpu


def rss_run(build, target, seconds, workdir, rate=18, every=30):
    """The simulator streams `rate` packets/s (the line rate of 625-byte packets) into the
    target for `seconds`; the target's RSS is sampled every `every` seconds."""
    link = os.path.join(workdir, f"rss-link-{target}")
    sim = subprocess.Popen([os.path.join(build, "sim", "kym-sim"), "--pty", "--link", link,
                            "--stream", "625", "--rate", str(rate), "--stream-after", "3000",
                            "--stream-for", str(int(seconds * 1000))],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for _ in range(100):
        if os.path.exists(link):
            break
        time.sleep(0.05)
    proc, csv = start_target(target, build, os.path.realpath(link), workdir, seconds + 6)
    time.sleep(3)
    samples = []
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        time.sleep(min(every, max(0.0, seconds - (time.monotonic() - t0))))
        samples.append((round(time.monotonic() - t0), rss_kib(proc.pid)))
    proc.wait()
    sim.send_signal(signal.SIGTERM)
    out, _ = sim.communicate()
    sent = 0
    for line in out.splitlines():
        if line.startswith("packets sent "):
            sent = int(line.split()[2])
    return samples, sent, csv_lines(csv)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--sizes", default="1,16,62")
    ap.add_argument("--targets", default="cat,kymctl,window,window-hex,window-raw")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--flood", type=int, default=0)
    ap.add_argument("--rss", type=float, default=0)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    targets = args.targets.split(",")
    with tempfile.TemporaryDirectory(prefix="kym-line-rate-") as workdir:
        if args.rss:
            for target in targets:
                samples, sent, logged = rss_run(build, target, args.rss, workdir)
                series = " ".join(f"{t}s:{kib}" for t, kib in samples)
                print(f"{target:12s} {args.rss:g} s at line rate: logged {logged} of {sent}; "
                      f"RSS KiB {series}", flush=True)
            return
        if args.flood:
            for target in targets:
                sent, logged, early, late, cpu = flood(build, target, args.flood, args.seconds,
                                                       workdir)
                got = "" if target == "cat" else f", logged {logged}, lost {sent - logged}"
                print(f"{target:12s} {args.flood}/s for {args.seconds:g} s: sent {sent} "
                      f"({sent / args.seconds:.0f}/s){got}, {target} CPU {cpu:.0f} %, "
                      f"kym-sim RSS {early} -> {late} KiB", flush=True)
            return
        stream = capture(build, 64, workdir)
        targets = [t for t in targets if t != "cat"]
        print(f"{'write':>6s} {'target':12s} {'cat CPU %':>9s} {'CPU %':>7s} {'x cat':>6s} "
              f"{'accepted/sent':>14s} {'RSS KiB':>8s}", flush=True)
        for size in [int(s) for s in args.sizes.split(",")]:
            for target in targets:
                results = [run_once(target, build, stream, size, args.seconds, workdir)
                           for _ in range(args.runs)]
                # The run with the median ratio.
                results.sort(key=lambda r: r[1] / r[0] if r[0] else float("inf"))
                cat_cpu, cpu, packets, logged, rss = results[len(results) // 2]
                ratio = cpu / cat_cpu if cat_cpu else float("nan")
                print(f"{size:>5d}B {target:12s} {cat_cpu:9.2f} {cpu:7.2f} {ratio:6.2f} "
                      f"{logged:>7d}/{packets:<6d} {rss:>8d}", flush=True)

if __name__ == "__main__":
    sys.exit(main())
