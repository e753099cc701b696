"""Running vosk-show under its own Xvfb and reading the frames it writes: shared by the checks
in this folder."""
import json
import os
import random
import re
import subprocess

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def read_ppm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6", path
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def to_ppm(png, out):
    subprocess.run(["convert", png, "-depth", "8", out], check=True)
    return read_ppm(out)


def pixel(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def env(work):
    e = dict(os.environ)
    e.update(HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
             VK_INSTANCE_LAYERS="VK_LAYER_KHRONOS_validation", SDL_AUDIODRIVER="dummy")
    os.makedirs(e["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return e


def run(tool, work, args, screen="1280x720", grab=False, timeout=240):
    """Runs vosk-show in its own Xvfb; with grab, takes a screenshot once the frames are shown."""
    ready = os.path.join(work, "ready")
    stop = os.path.join(work, "stop")
    shot = os.path.join(work, "screen.png")
    for f in (ready, stop, shot):
        if os.path.exists(f):
            os.remove(f)
    script = os.path.join(work, "run.sh")
    cmd = " ".join([tool] + args)
    with open(script, "w") as s:
        if grab:
            s.write(f"""set -e
{cmd} --ready-file {ready} --stop-file {stop} > {work}/out.txt 2>&1 &
pid=$!
for i in $(seq 1 1200); do [ -f {ready} ] && break; sleep 0.1; done
[ -f {ready} ] || {{ kill $pid; exit 1; }}
sleep 0.3
import -window root {shot}
touch {stop}
set +e
wait $pid
echo "exit code: $?" >> {work}/out.txt
""")
        else:
            s.write(f"{cmd} > {work}/out.txt 2>&1\necho \"exit code: $?\" >> {work}/out.txt\n")
    # Display numbers from a random start: other xvfb-run users on the machine pick from 99 up.
    subprocess.run(["xvfb-run", "-a", "-n", str(random.randint(300, 3000)), "-s", f"-screen 0 {screen}x24 -noreset", "bash", script],
                   env=env(work), timeout=timeout)
    out = open(os.path.join(work, "out.txt")).read()
    m = re.search(r"exit code: (\d+)", out)
    code = int(m.group(1)) if m else -1
    check("Validation" not in out and "VUID" not in out, f"no validation message for {args}: {out[-2000:]}")
    return code, out, (to_ppm(shot, os.path.join(work, "screen.ppm")) if grab and os.path.exists(shot) else None)


def frames_by_present(folder):
    """The frames --out-dir wrote: {present id: {frame of the slot: path}}."""
    by_id = {}
    for n in os.listdir(folder):
        m = re.match(r"frame_(\d+)_(\d+)\.ppm$", n)
        if m:
            by_id.setdefault(int(m.group(1)), {})[int(m.group(2))] = os.path.join(folder, n)
    return by_id


def layout(work):
    """Places the inspector's "Game editor" window on the left of a 1280 x 720 window (x < 420),
    where the layout file of the renderer's user folder keeps it, clear of the scenes' shapes."""
    folder = os.path.join(work, "data", "vosk")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vosk-imgui.ini"), "w") as f:
        f.write("[Window][Game editor]\nPos=0,0\nSize=420,720\nCollapsed=0\n")


def ui_script(work, name, steps):
    """Writes the steps of a --ui script; returns its path."""
    path = os.path.join(work, name + ".ui")
    with open(path, "w") as f:
        f.write("\n".join(steps) + "\n")
    return path


def dumped_sets(folder):
    """The texture dumps in a folder: {hash text: set of suffixes}."""
    sets = {}
    for n in os.listdir(folder):
        m = re.match(r"([0-9a-f]{16})\.v5(\..+)$", n)
        if m:
            sets.setdefault(m.group(1), set()).add(m.group(2))
    return sets


def solid_pack(folder, hash_text, colour):
    """A texture pack (a folder) that replaces the texture of one TMEM hash with a 32 x 32 image
    of one colour, loaded when first used ("stall")."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["convert", "-size", "32x32", "xc:" + colour, os.path.join(folder, "replacement.png")], check=True)
    database = {"configuration": {"autoPath": "vosk", "configurationVersion": 3, "hashVersion": 5,
                                  "defaultOperation": "stream", "defaultShift": "half"},
                "textures": [{"path": "replacement", "hashes": {"vosk": hash_text, "rice": ""}, "operation": "stall",
                              "shift": "auto"}]}
    with open(os.path.join(folder, "vosk.json"), "w") as f:
        json.dump(database, f)


def row_runs(img, y, first=0, end=None):
    """The runs of one colour along row y from x = first: [(x where the run starts, colour)]."""
    runs = []
    for x in range(first, img[0] if end is None else end):
        p = pixel(img, x, y)
        if not runs or runs[-1][1] != p:
            runs.append((x, p))
    return runs
