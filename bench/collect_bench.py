#!/usr/bin/env python3
"""Many monitors: one `kymctl collect` against separate `kymctl log` processes, one run.

N simulated monitors (kym-sim --monitors N) stream 625-byte packets at the line's pace
(115 200 bit/s, about 18 a second each) into one `kymctl collect` with CSV files and MQTT
publishing on (a mosquitto broker of the bench's own on a free loopback port). In the same run
a second simulator feeds L monitors, the same way, into L `kymctl log` processes, each the
TCP server of one monitor. After a warm-up, the CPU (utime + stime from /proc) of the
collector and of all the log processes together is measured over the same window and divided
by the packets each wrote to its CSV files in that window; the collector's peak RSS comes from
/proc/PID/status (VmHWM). At the end the simulators stop, and the packets they sent are
compared with the CSV lines written: packets lost.

Run by hand: python3 bench/collect_bench.py --build build [--monitors 200] [--logs 40]
             [--seconds 20]
Loopback only.
"""

import argparse
import glob
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port(count=1):
    """The first of `count` consecutive free loopback ports."""
    for _ in range(200):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        base = s.getsockname()[1]
        s.close()
        if base + count > 65000:
            continue
        ok = True
        for p in range(base, base + count):
            t = socket.socket()
            try:
                t.bind(("127.0.0.1", p))
            except OSError:
                ok = False
            finally:
                t.close()
            if not ok:
                break
        if ok:
            return base
    raise SystemExit("no free ports")


def cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def hwm_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def csv_lines(folder):
    total = 0
    for path in glob.glob(os.path.join(folder, "*.csv")):
        with open(path, "rb") as f:
            n = f.read().count(b"\r\n")
        total += max(0, n - 1)  # the header
    return total


def wait_port(port, limit=10):
    end = time.time() + limit
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--monitors", type=int, default=200)
    ap.add_argument("--logs", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--warmup", type=float, default=4)
    args = ap.parse_args()
    kymctl = os.path.join(args.build, "src/cli/kymctl")
    sim = os.path.join(args.build, "sim/kym-sim")
    work = tempfile.mkdtemp(prefix="kym-collect-bench-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=work)
    procs = []
    try:
        subprocess.run([kymctl, "config", "set", "TCPlistenHost", "127.0.0.1"], env=env, check=True)
        broker_port = free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\n"
                    f"user {pwd.getpwuid(os.getuid()).pw_name}\n")
        broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        procs.append(broker)
        if not wait_port(broker_port):
            raise SystemExit("the broker did not start")
        # The broker needs no extra descriptors at this size; the collector raises its own.
        sink = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port),
                                 "-t", "kym/#"], stdout=subprocess.DEVNULL)
        procs.append(sink)

        collect_dir = os.path.join(work, "collect")
        log_dir = os.path.join(work, "log")
        os.makedirs(collect_dir)
        os.makedirs(log_dir)
        collect_port = free_port()
        collector = subprocess.Popen(
            [kymctl, "collect", "--tcp-server", str(collect_port), "--listen", "127.0.0.1",
             "--csv-dir", collect_dir, "--mqtt", f"mqtt://127.0.0.1:{broker_port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        procs.append(collector)
        log_base = free_port(args.logs)
        logs = []
        for i in range(args.logs):
            p = subprocess.Popen(
                [kymctl, "--tcp-server", str(log_base + i), "--accept-timeout", "60", "log",
                 "--csv", os.path.join(log_dir, f"{i}.csv")],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            logs.append(p)
            procs.append(p)
        if not wait_port(collect_port):
            raise SystemExit("the collector did not listen")
        for i in range(args.logs):
            wait_port(log_base + i)
        sim_collect = subprocess.Popen(
            [sim, "--monitors", str(args.monitors), "--tcp-client", f"127.0.0.1:{collect_port}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        sim_logs = subprocess.Popen(
            [sim, "--monitors", str(args.logs), "--tcp-client", f"127.0.0.1:{log_base}",
             "--spread-ports", "--first-serial", "30001"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs += [sim_collect, sim_logs]

        time.sleep(args.warmup)
        c0, l0 = cpu(collector.pid), sum(cpu(p.pid) for p in logs)
        n0c, n0l = csv_lines(collect_dir), csv_lines(log_dir)
        time.sleep(args.seconds)
        c1, l1 = cpu(collector.pid), sum(cpu(p.pid) for p in logs)
        n1c, n1l = csv_lines(collect_dir), csv_lines(log_dir)
        rss = hwm_mb(collector.pid)

        sent = {}
        for name, s in (("collect", sim_collect), ("log", sim_logs)):
            s.send_signal(signal.SIGTERM)
            out, _ = s.communicate(timeout=20)
            m = re.search(r"packets sent (\d+)", out)
            h = re.search(r"packets held back (\d+)", out)
            sent[name] = (int(m.group(1)) if m else -1, int(h.group(1)) if h else -1)
        time.sleep(1)
        collector.send_signal(signal.SIGINT)
        _, err = collector.communicate(timeout=30)
        for p in logs:
            p.send_signal(signal.SIGINT)
        for p in logs:
            p.wait(timeout=30)
        written_c, written_l = csv_lines(collect_dir), csv_lines(log_dir)
        pc = n1c - n0c
        pl = n1l - n0l
        cpu_c = (c1 - c0) / pc * 1e6 if pc else float("nan")
        cpu_l = (l1 - l0) / pl * 1e6 if pl else float("nan")
        print(f"| | kymctl collect ({args.monitors} monitors, CSV + MQTT) | "
              f"{args.logs} x kymctl log |")
        print("|---|---|---|")
        print(f"| packets/s in the window | {pc / args.seconds:.0f} | {pl / args.seconds:.0f} |")
        print(f"| CPU per accepted packet | {cpu_c:.1f} us | {cpu_l:.1f} us |")
        print(f"| CPU ratio collect / log | {cpu_c / cpu_l:.2f} | 1 |")
        print(f"| CPU used (of one core) | {(c1 - c0) / args.seconds * 100:.0f} % | "
              f"{(l1 - l0) / args.seconds * 100:.0f} % |")
        print(f"| collector peak RSS | {rss:.0f} MB | |")
        print(f"| packets sent / held back by the simulator | {sent['collect'][0]} / "
              f"{sent['collect'][1]} | {sent['log'][0]} / {sent['log'][1]} |")
        print(f"| CSV lines written | {written_c} | {written_l} |")
        print(f"| packets lost | {sent['collect'][0] - written_c} | {sent['log'][0] - written_l} |")
        if cpu_c == cpu_c and cpu_c > 0:
            per_core = 1e6 / cpu_c / 18.43
            print(f"\nOne core holds about {per_core:.0f} monitors at the line's pace "
                  f"(1 s / CPU per packet / 18.4 packets/s).")
        tail = err.decode(errors="replace").strip().splitlines()[-3:]
        print("\ncollector said at the end:\n  " + "\n  ".join(tail))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
