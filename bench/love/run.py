#!/usr/bin/env python3
"""Side-by-side frame times of vexa and LÖVE 11.4 on the same pictures.

Packs the vexa programs under bench/love/vexa/ with the build's vexa-pack,
stages their LÖVE twins under bench/love/lovegame/, then runs whole processes
of both, alternated, pinned to the same cores, on one Xvfb display, and prints
per row the median frame time (ms/frame, each program's own clock from the
update after its warm-up frames to the update after its last timed frame),
the vexa/LÖVE ratio and the peak resident memory of each process. Beside it
goes the processor time per timed frame (all threads of the process, read
from /proc as the programs say they start and end timing): on a shared
machine it moves much less with the load than the frame time does.

With --base, a second vexa build (say a Release build of main beside one of a
branch) runs the same pictures, alternated with the other two, and a second
table gives each row before and after: both builds' frame times and
processor times, their ratios to LÖVE's and the ratio of the two builds.

Start-up is the time from starting the process to the beginning of its second
frame (the first one presented); quit is the time from the program's quit call
to the process's exit. Both are read from "BENCH ..." lines on the programs'
standard output, stamped as they arrive.

The labels row also reads the Xvfb screen while vexa draws its 2,000 labels,
counts its lit pixels and says whether text is visible; the first run of every
picture of both sides leaves its screen as PNG in the output folder.

Python standard library only. Usage: bench/love/run.py --help
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SCREEN = (1024, 768)

# (row label, vexa program, LÖVE program, kind). kind "frames" times frames
# in a window; "startup" quits as its second frame begins, with a window
# ("opengl") or without ("null": vexa's null device, LÖVE without window and
# graphics modules).
ROWS = [
    ("empty frame", "empty", "empty", "frames"),
    ("10,000 rectangles / LOVE rectangle", "rects", "rects", "frames"),
    ("10,000 rectangles / LOVE SpriteBatch", "rects", "rects_batch", "frames"),
    ("1,000 polylines of 8 points", "lines", "lines", "frames"),
    ("10,000 image quads / LOVE draw", "images", "images", "frames"),
    ("10,000 image quads / LOVE SpriteBatch", "images", "images_batch", "frames"),
    ("2,000 text labels / LOVE print", "labels", "labels", "frames"),
    ("start-up to first frame, OpenGL", "empty", "empty", "startup-opengl"),
    ("start-up to first frame, null / no window", "empty", "empty", "startup-null"),
]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build-rel"),
                   help="build folder holding vexa and vexa-pack (default: build-rel)")
    p.add_argument("--base", default="",
                   help="a second build folder holding vexa and vexa-pack (e.g. a Release build of main), "
                        "run alternated with the other two and compared row by row")
    p.add_argument("--love", default="love", help="the LÖVE executable (default: love)")
    p.add_argument("--runs", type=int, default=3, help="alternated runs per row and side (default 3)")
    p.add_argument("--frames", type=int, default=200, help="timed frames per run (default 200)")
    p.add_argument("--warmup", type=int, default=20, help="frames before timing (default 20)")
    p.add_argument("--msaa", default="2,0",
                   help="multisampling settings to run, both sides alike (default: 2,0)")
    p.add_argument("--cores", default="2,3", help="cores both sides are pinned to (taskset -c; default 2,3)")
    p.add_argument("--rows", default="", help="comma-separated vexa/LÖVE program names to keep (e.g. rects,labels)")
    p.add_argument("--out", default="", help="work and output folder (default: a new temporary folder)")
    p.add_argument("--timeout", type=float, default=600, help="seconds one process may take (default 600)")
    p.add_argument("--threads", action="store_true",
                   help="also print each side's processor time per timed frame split into llvmpipe's "
                        "rasteriser threads and the rest of the process")
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- staging

def png_bytes(width, height, rows):
    """An 8-bit RGB or RGBA PNG of `rows` (bytes per row, no filter byte)."""
    channels = len(rows[0]) // width
    color_type = {3: 2, 4: 6}[channels]

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def quad_png():
    """The 16 x 16 image both sides draw: a light checker with a dark border."""
    rows = []
    for y in range(16):
        row = bytearray()
        for x in range(16):
            if x in (0, 15) or y in (0, 15):
                row += bytes((40, 40, 90, 255))
            elif (x // 4 + y // 4) % 2:
                row += bytes((250, 200, 80, 255))
            else:
                row += bytes((90, 200, 250, 255))
        rows.append(row)
    return png_bytes(16, 16, rows)


def stage(args, out, names):
    """Packs each vexa program (with each build) and copies each LÖVE twin; returns their folders."""
    games = {}
    builds = [("vexa", args.build)] + ([("base", args.base)] if args.base else [])
    for side, build in builds:
        stage_vexa(side, build, out, names, games)
    stage_love(out, names, games)
    return games


def stage_vexa(side, build, out, names, games):
    """Packs each vexa program with the build's vexa-pack, beside a copy of its vexa."""
    pack = os.path.join(build, "vexa-pack")
    exe = os.path.join(build, "vexa")
    for tool in (pack, exe):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the targets vexa and vexa-pack in {build}")
    quad = quad_png()
    for name in sorted({v for v, _ in names}):
        src = os.path.join(out, "src", side + "-" + name)
        game = os.path.join(out, "game", side + "-" + name)
        shutil.rmtree(src, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "vexa", "common"), src)
        shutil.copytree(os.path.join(HERE, "vexa", name), src, dirs_exist_ok=True)
        with open(os.path.join(src, "quad.png"), "wb") as f:
            f.write(quad)
        os.makedirs(game, exist_ok=True)
        r = subprocess.run([pack, src, game], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"vexa-pack failed on {src}:\n{r.stdout}{r.stderr}")
        target = os.path.join(game, "vexa")
        if os.path.exists(target):
            os.remove(target)
        shutil.copy2(exe, target)
        games[(side, name)] = game


def stage_love(out, names, games):
    """Copies each LÖVE twin with the image and the font it reads."""
    quad = quad_png()
    for name in sorted({l for _, l in names}):
        game = os.path.join(out, "game", "love-" + name)
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "lovegame", "common"), game)
        shutil.copytree(os.path.join(HERE, "lovegame", name), game, dirs_exist_ok=True)
        with open(os.path.join(game, "quad.png"), "wb") as f:
            f.write(quad)
        shutil.copy2(FONT, os.path.join(game, "DejaVuSans.ttf"))
        games[("love", name)] = game


def configure(side, game, kind, msaa, args):
    """Writes the run's settings beside the program."""
    frames = 0 if kind.startswith("startup") else args.frames
    null = kind == "startup-null"
    if side != "love":
        device = "none" if null else "opengl"
        text = (f'engine = {{ render = {{ device = "{device}" antialiasing = {msaa} vsync = false }} }}\n'
                f"bench = {{ warmup = {args.warmup} frames = {frames} }}\n")
        with open(os.path.join(game, "settings.vx"), "w") as f:
            f.write(text)
    else:
        text = (f"return {{ msaa = {msaa}, headless = {'true' if null else 'false'}, "
                f"warmup = {args.warmup}, frames = {frames} }}\n")
        with open(os.path.join(game, "bench_conf.lua"), "w") as f:
            f.write(text)


# ---------------------------------------------------------------- screen

def decode_screen(data):
    """The Xvfb screen (the XWD file of its -fbdir) as (width, height, RGB rows)."""
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
    if bits_per_pixel != 32:
        raise ValueError(f"screen has {bits_per_pixel} bits per pixel, 32 expected")
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        px = bytearray(width * 3)
        # 24-bit TrueColor in 32-bit pixels: 0x00RRGGBB in the file's byte order.
        if byte_order == 0:  # LSB first: B G R x
            px[0::3] = line[2::4]
            px[1::3] = line[1::4]
            px[2::3] = line[0::4]
        else:  # MSB first: x R G B
            px[0::3] = line[1::4]
            px[1::3] = line[2::4]
            px[2::3] = line[3::4]
        rows.append(px)
    return width, height, rows


def lit_pixels(rows):
    """Pixels with any channel above 100 (the pictures are drawn on black)."""
    count = 0
    for px in rows:
        count += sum(1 for i in range(0, len(px), 3) if px[i] > 100 or px[i + 1] > 100 or px[i + 2] > 100)
    return count


# ---------------------------------------------------------------- running

class Result:
    def __init__(self):
        self.ms = None          # ms per frame
        self.cpu_ms = None      # processor ms per timed frame, all threads
        self.rast_ms = None     # of which llvmpipe's rasteriser threads ("llvmpipe-N")
        self.startup = None     # seconds to the second frame's start
        self.quit = None        # seconds from the quit call to exit
        self.rss_kib = None
        self.code = None
        self.tail = ""
        self.shot = None        # (png path, lit pixels)
        self.window = ""        # what LÖVE's window got ("msaa 4 vsync 0")


def process_cpu_seconds(pid):
    """User and system time of every thread of a live process so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def rasteriser_cpu_seconds(pid):
    """User and system time so far of the process's llvmpipe rasteriser threads."""
    total = 0.0
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue  # a thread that ended meanwhile
        name = text[text.index("(") + 1:text.rindex(")")]
        if name.startswith("llvmpipe-"):
            fields = text.rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def run_one(side, game, args, env, shot_path=None, fbdir=None):
    cores = ["taskset", "-c", args.cores]
    if side != "love":
        cmd = cores + [os.path.join(game, "vexa")]
        cwd = game
    else:
        cmd = cores + [args.love, game]
        cwd = game
    res = Result()
    lines = []
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    screen = None
    cpu = {}

    def reader():
        nonlocal screen
        for raw in proc.stdout:
            now = time.monotonic()
            line = raw.decode("utf-8", "replace").rstrip("\n")
            lines.append((now, line))
            if line == "BENCH measuring":
                cpu["start"] = process_cpu_seconds(proc.pid)
                cpu["rast_start"] = rasteriser_cpu_seconds(proc.pid)
            elif line.startswith("BENCH frames "):
                cpu["end"] = process_cpu_seconds(proc.pid)
                cpu["rast_end"] = rasteriser_cpu_seconds(proc.pid)
            if line == "BENCH measuring" and shot_path and fbdir and screen is None:
                # Warm-up frames have been presented: the screen holds the
                # picture. Only copied now; decoded once the process is gone,
                # so as not to take processor time from the timed frames.
                try:
                    with open(os.path.join(fbdir, "Xvfb_screen0"), "rb") as f:
                        screen = f.read()
                except OSError as e:
                    res.shot = (None, f"no screen read: {e}")

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    timer = threading.Timer(args.timeout, proc.kill)
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    t_exit = time.monotonic()
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    thread.join(10)
    res.code = proc.returncode
    res.rss_kib = usage.ru_maxrss
    res.tail = "\n".join(l for _, l in lines[-15:])
    if screen is not None:
        try:
            w, h, rows = decode_screen(screen)
            with open(shot_path, "wb") as f:
                f.write(png_bytes(w, h, rows))
            res.shot = (shot_path, lit_pixels(rows))
        except (OSError, ValueError, struct.error) as e:
            res.shot = (None, f"no screen read: {e}")
    for t, line in lines:
        if line.startswith("BENCH frames "):
            res.ms = float(line.split()[4])
            frames = int(line.split()[2])
            if cpu.get("start") is not None and cpu.get("end") is not None and frames > 0:
                res.cpu_ms = (cpu["end"] - cpu["start"]) * 1000 / frames
            if cpu.get("rast_start") is not None and cpu.get("rast_end") is not None and frames > 0:
                res.rast_ms = (cpu["rast_end"] - cpu["rast_start"]) * 1000 / frames
        elif line == "BENCH first_frame":
            res.startup = t - t0
        elif line == "BENCH quit":
            res.quit = t_exit - t
        elif line.startswith("BENCH window "):
            res.window = line[len("BENCH window "):]
    return res


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def main():
    args = parse_args()
    out = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="vexa-love-")
    os.makedirs(out, exist_ok=True)
    fbdir = os.path.join(out, "fb")

    if not args.inner:
        # One X server for every run of both sides: start-up times do not count
        # the server's, and the screen can be read back through -fbdir.
        os.makedirs(fbdir, exist_ok=True)
        if not shutil.which("xvfb-run"):
            sys.exit("xvfb-run is missing (Debian package xvfb)")
        cmd = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN[0]}x{SCREEN[1]}x24 -br -fbdir {fbdir}",
               sys.executable, os.path.abspath(__file__)] + \
            [a for a in sys.argv[1:] if a != "--inner"] + ["--inner", "--out", out]
        os.execvp(cmd[0], cmd)

    if not shutil.which(args.love):
        sys.exit(f"{args.love} is missing (Debian package love, 11.4)")
    keep = set(filter(None, args.rows.split(",")))
    rows = [r for r in ROWS if not keep or r[1] in keep or r[2] in keep]
    games = stage(args, out, [(r[1], r[2]) for r in rows])

    env = dict(os.environ)
    # No sound card on the benchmark machines: both sides mix into nothing.
    env["SDL_AUDIODRIVER"] = "dummy"
    env["ALSOFT_DRIVERS"] = "null"
    env.setdefault("XDG_RUNTIME_DIR", os.path.join(out, "xdg"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("SDL_VIDEODRIVER", None)

    msaas = [int(m) for m in args.msaa.split(",") if m != ""]
    log(f"output: {out}; cores {args.cores}; {args.runs} runs per side; "
        f"{args.warmup} + {args.frames} frames; DISPLAY={env.get('DISPLAY')}")

    results = {}  # (row index, msaa, side) -> [Result]
    failures = []
    shots = {}
    for run in range(args.runs):
        for msaa in msaas:
            for i, (label, vname, lname, kind) in enumerate(rows):
                sides = [("vexa", vname), ("love", lname)] + ([("base", vname)] if args.base else [])
                # Each side takes each place in turn.
                sides = sides[run % len(sides):] + sides[:run % len(sides)]
                for side, name in sides:
                    game = games[(side, name)]
                    configure(side, game, kind, msaa, args)
                    shot = None
                    if kind == "frames" and run == 0:
                        # The first run of each picture leaves its screen as PNG.
                        shot = os.path.join(out, f"screen-{side}-{name}-msaa{msaa}.png")
                    res = run_one(side, game, args, env, shot, fbdir)
                    ok = res.code == 0 and (res.ms is not None or res.startup is not None)
                    log(f"run {run + 1} msaa {msaa} {side:4} {name:13} exit {res.code} "
                        f"ms/frame {fmt(res.ms)} cpu ms/frame {fmt(res.cpu_ms)} start-up {fmt(res.startup, 3)} quit {fmt(res.quit, 3)} "
                        f"rss {res.rss_kib // 1024} MiB {res.window}")
                    if not ok:
                        failures.append((side, name, msaa, res.tail))
                    if res.shot and vname == "labels":
                        shots[(side, msaa)] = res.shot
                    results.setdefault((i, msaa, side), []).append(res)

    print()
    print(f"vexa {os.path.join(args.build, 'vexa')} vs {args.love}: medians of {args.runs} runs, "
          f"{args.frames} frames after {args.warmup}, cores {args.cores}, Xvfb {SCREEN[0]}x{SCREEN[1]}x24")
    head = (f"{'row':44} {'msaa':>4} {'vexa':>9} {'LOVE':>9} {'ratio':>6} {'vexa MiB':>9} {'LOVE MiB':>9} "
            f"{'ratio':>6}  {'unit':8} {'vexa cpu':>9} {'LOVE cpu':>9} {'ratio':>6}")
    print(head)
    print("-" * len(head))
    for msaa in msaas:
        for i, (label, vname, lname, kind) in enumerate(rows):
            v = results.get((i, msaa, "vexa"), [])
            l = results.get((i, msaa, "love"), [])
            cpu = ""
            if kind == "frames":
                vm, lm = median([r.ms for r in v]), median([r.ms for r in l])
                unit = "ms/frame"
                vc, lc = median([r.cpu_ms for r in v]), median([r.cpu_ms for r in l])
                cpu = f" {fmt(vc):>9} {fmt(lc):>9} {fmt(ratio(vc, lc)):>6}"
            else:
                vm, lm = median([r.startup for r in v]), median([r.startup for r in l])
                vm = None if vm is None else vm * 1000
                lm = None if lm is None else lm * 1000
                unit = "ms"
            vr = median([r.rss_kib / 1024 for r in v])
            lr = median([r.rss_kib / 1024 for r in l])
            print(f"{label:44} {msaa:>4} {fmt(vm):>9} {fmt(lm):>9} {fmt(ratio(vm, lm)):>6} "
                  f"{fmt(vr, 0):>9} {fmt(lr, 0):>9} {fmt(ratio(vr, lr)):>6}  {unit:8}{cpu}")
            if kind.startswith("startup"):
                vq = median([r.quit for r in v])
                lq = median([r.quit for r in l])
                vq = None if vq is None else vq * 1000
                lq = None if lq is None else lq * 1000
                where = "OpenGL" if kind == "startup-opengl" else "null / no window"
                print(f"{'quit to process exit, ' + where:44} {msaa:>4} {fmt(vq):>9} {fmt(lq):>9} "
                      f"{fmt(ratio(vq, lq)):>6} {'':>9} {'':>9} {'':>6}  ms")
    if args.base:
        print()
        print(f"before (base {os.path.join(args.base, 'vexa')}) and after (vexa): medians, ms per frame and "
              f"processor ms per frame (cpu); lit pixels of the first run's screen")
        head = (f"{'row':44} {'msaa':>4} {'base':>8} {'vexa':>8} {'LOVE':>8} {'base/L':>7} {'vexa/L':>7} "
                f"{'vexa/base':>9} {'cpu b/L':>8} {'cpu v/L':>8} {'cpu v/b':>8} {'lit base':>9} {'lit vexa':>9}")
        print(head)
        print("-" * len(head))
        for msaa in msaas:
            for i, (label, vname, lname, kind) in enumerate(rows):
                if kind != "frames":
                    continue
                runs = {side: results.get((i, msaa, side), []) for side in ("base", "vexa", "love")}
                ms = {side: median([r.ms for r in rs]) for side, rs in runs.items()}
                cpu = {side: median([r.cpu_ms for r in rs]) for side, rs in runs.items()}
                lit = {}
                for side in ("base", "vexa"):
                    shot = next((r.shot for r in runs[side] if r.shot), None)
                    lit[side] = str(shot[1]) if shot and shot[0] else "-"
                print(f"{label:44} {msaa:>4} {fmt(ms['base']):>8} {fmt(ms['vexa']):>8} {fmt(ms['love']):>8} "
                      f"{fmt(ratio(ms['base'], ms['love'])):>7} {fmt(ratio(ms['vexa'], ms['love'])):>7} "
                      f"{fmt(ratio(ms['vexa'], ms['base'])):>9} {fmt(ratio(cpu['base'], cpu['love'])):>8} "
                      f"{fmt(ratio(cpu['vexa'], cpu['love'])):>8} {fmt(ratio(cpu['vexa'], cpu['base'])):>8} "
                      f"{lit['base']:>9} {lit['vexa']:>9}")
    if args.threads:
        print()
        print("processor ms per timed frame, medians: llvmpipe's rasteriser threads (rast) and the rest of the process")
        head = (f"{'row':44} {'msaa':>4} {'vexa rast':>10} {'LOVE rast':>10} {'ratio':>6} "
                f"{'vexa rest':>10} {'LOVE rest':>10} {'ratio':>6}")
        print(head)
        print("-" * len(head))
        for msaa in msaas:
            for i, (label, vname, lname, kind) in enumerate(rows):
                if kind != "frames":
                    continue
                split = {}
                for side in ("vexa", "love"):
                    runs = [r for r in results.get((i, msaa, side), [])
                            if r.rast_ms is not None and r.cpu_ms is not None]
                    split[side] = (median([r.rast_ms for r in runs]), median([r.cpu_ms - r.rast_ms for r in runs]))
                (vr, vo), (lr, lo) = split["vexa"], split["love"]
                print(f"{label:44} {msaa:>4} {fmt(vr):>10} {fmt(lr):>10} {fmt(ratio(vr, lr)):>6} "
                      f"{fmt(vo):>10} {fmt(lo):>10} {fmt(ratio(vo, lo)):>6}")
    if shots:
        print()
        for (side, msaa), (path, lit) in sorted(shots.items()):
            if path is None:
                print(f"labels screenshot {side} msaa {msaa}: {lit}")
                continue
            verdict = "text visible" if lit >= 2000 else "NO TEXT ON SCREEN"
            print(f"labels screenshot {side} msaa {msaa}: {lit} lit pixels, {verdict} ({path})")
    if failures:
        print()
        for side, name, msaa, tail in failures:
            print(f"FAILED: {side} {name} msaa {msaa}; last output:\n{tail}\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
