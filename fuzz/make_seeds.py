#!/usr/bin/env python3
"""Makes the seed inputs of every fuzz target: OUT_DIR/<target>/<seed>.

Usage: make_seeds.py OUT_DIR

Seeds come from the fixtures the tests make (the zip archives of tests/zip/make_zip_fixtures.py,
mod symbol files built by tools/mod_symbols/build_mod_symbols.py from MIPS code compiled with
mips-linux-gnu-gcc, the layout fixtures of tests/rml/browser_test.cpp) and from files written by the standard tools (python's json module,
ImageMagick, glslangValidator), each as small as the format allows.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = sys.argv[1]


def seed(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def dumps(value):
    return json.dumps(value, indent=4, sort_keys=True)


def zips(work):
    subprocess.run([sys.executable, os.path.join(ROOT, "tests", "zip", "make_zip_fixtures.py"), work], check=True,
                   stdout=subprocess.DEVNULL)
    for name in sorted(os.listdir(work)):
        path = os.path.join(work, name)
        if name.endswith(".zip") and os.path.getsize(path) <= 256 * 1024:
            with open(path, "rb") as f:
                seed("zip_fuzzer", name, f.read())


def manifests():
    base = {"game_id": "vareth", "id": "cool_mod", "display_name": "Cool mod", "authors": ["someone"],
            "version": "1.2.3-beta", "minimum_zephro_version": "0.1.0", "description": "d",
            "short_description": "s", "enabled_by_default": True, "custom_gamemode": False,
            "dependencies": ["other:1.0.0", "*"], "optional_dependencies": ["maybe"],
            "native_libraries": {"libcool.so": ["f1", "f2"]}}
    seed("mod_manifest_fuzzer", "plain.json", dumps(base))
    schema = {"options": [
        {"id": "quality", "name": "Quality", "type": "Enum", "options": ["Low", "Medium", "High"], "default": "medium",
         "hidden_from": {"id": "fast", "matches": True}},
        {"id": "scale", "name": "Scale", "type": "Number", "min": 0.5, "max": 4, "step": 0.25, "precision": 2,
         "percent": False, "default": 1.5},
        {"id": "name", "name": "Name", "type": "String", "default": "Vareth", "description": "A name"},
        {"id": "detail", "name": "Detail", "type": "Bool",
         "disabled_from": {"id": "quality", "matches": ["Low", "High"]}},
        {"id": "fast", "name": "Fast", "type": "Bool", "default": True},
    ]}
    seed("mod_manifest_fuzzer", "schema.json", dumps(dict(base, config_schema=schema)))
    seed("mod_manifest_fuzzer", "repeated_option.json", dumps(dict(base, config_schema={"options": [
        {"id": "o", "name": "O", "type": "Bool"}, {"id": "o", "name": "O", "type": "Number", "default": 3}]})))


def mod_lists():
    seed("mod_list_fuzzer", "list.json", dumps({"enabled_mods": ["a", "b"], "mod_order": ["b", "a", "c"],
                                                "latest_game_mode": "hard"}))
    seed("mod_list_fuzzer", "odd.json", dumps({"enabled_mods": ["a", 1], "mod_order": "x", "latest_game_mode": 3}))


def mod_symbols(work):
    gcc = shutil.which("mips-linux-gnu-gcc")
    if gcc is None:
        return
    source = os.path.join(work, "mod.c")
    with open(source, "w") as f:
        f.write("""
extern int game_value(int);
extern void other_mod_fn(int);
int counter;
static const int table[4] = {1, 2, 3, 4};
int mod_add(int a, int b) { return a + b + table[a & 3]; }
int mod_hook(int x) { counter += game_value(x); other_mod_fn(counter); return counter; }
int mod_switch(int x) { switch (x) { case 0: return 5; case 1: return 9; case 2: return 13;
    case 3: return 17; case 4: return 21; default: return 0; } }
""")
    obj = os.path.join(work, "mod.o")
    subprocess.run([gcc, "-march=vr4300", "-mabi=32", "-mno-abicalls", "-fno-pic", "-G0", "-O2", "-c", source,
                    "-o", obj], check=True)
    variants = {
        "plain": [],
        "linked": ["--dependency", "other", "--import", "other:other_mod_fn", "--export", "mod_add",
                   "--hook", "mod_hook=0x1000:0x80001000", "--replace", "mod_switch=0x1000:0x80001100",
                   "--game-symbol", "game_value=0x1000:0x40"],
    }
    for name, options in variants.items():
        out = os.path.join(work, name)
        os.makedirs(out, exist_ok=True)
        result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "mod_symbols", "build_mod_symbols.py"),
                                 obj, out, *options], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            continue
        with open(os.path.join(out, "mod_syms.bin"), "rb") as f:
            syms = f.read()
        with open(os.path.join(out, "mod_binary.bin"), "rb") as f:
            code = f.read()
        seed("mod_symbols_fuzzer", name + ".bin", struct.pack("<I", len(syms)) + syms + code)


def settings():
    seed("config_fuzzer", "general.json", dumps({"msaa": "MSAA2X", "volume": 25, "scale": 2.75, "free": 3,
                                                 "name": "Kaël", "fullscreen": True}))
    seed("config_fuzzer", "odd.json", dumps({"msaa": "msaa4x", "volume": 1e300, "scale": "2", "name": None,
                                             "unknown": [1]}))
    seed("renderer_settings_fuzzer", "defaults.json", dumps({"configuration": {
        "antialiasing": "None", "aspectRatio": "Original", "aspectTarget": 1.7777777910232544, "developerMode": False,
        "displayBuffering": 0, "downsampleMultiplier": 1, "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544, "filtering": "AntiAliasedPixelScaling", "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic", "idleWorkActive": True, "internalColorFormat": "Automatic",
        "refreshRate": "Original", "refreshRateTarget": 60, "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0, "threePointFiltering": True, "upscale2D": "ScaledOnly"}}))
    seed("renderer_settings_fuzzer", "edges.json", dumps({"configuration": {
        "graphicsAPI": "Metal", "displayBuffering": 1e30, "downsampleMultiplier": 4294967298, "refreshRateTarget": 5,
        "resolutionMultiplier": 40.5, "aspectTarget": 0}}))


def controls():
    binding = lambda t, i: {"input_type": t, "input_id": i}
    keys = ["Y_AXIS_POS", "Y_AXIS_NEG", "X_AXIS_NEG", "X_AXIS_POS", "A", "B", "Z", "L", "R", "START", "C_UP",
            "C_DOWN", "C_LEFT", "C_RIGHT", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "TOGGLE_MENU",
            "ACCEPT_MENU", "BACK_MENU", "APPLY_MENU", "TAB_LEFT_MENU", "TAB_RIGHT_MENU"]
    mappings = {k: [binding(1, 4 + n), binding(0, 0)] for n, k in enumerate(keys)}
    pad = {k: [binding(3, n), binding(4, n)] for n, k in enumerate(keys)}
    seed("controls_fuzzer", "current.json", dumps({"version": 3, "profiles": [
        {"key": "keyboard_sp", "name": "Keyboard (SP)", "device": "Keyboard", "custom": False, "mappings": mappings},
        {"key": "controller_sp", "name": "Controller (SP)", "device": "Controller", "custom": False, "mappings": pad},
        {"key": "mine", "name": "Mine", "device": "Controller", "custom": True, "mappings": pad}],
        "controllers": [{"guid": {"serial": "", "vendor": 1118, "product": 736, "version": 1, "crc16": 0},
                         "profile": "mine"}]}))
    seed("controls_fuzzer", "older.json", dumps({"keyboard": mappings, "controller": pad}))


def roms():
    header = struct.pack(">IIII", 0x80371240, 0x0000000F, 0x80000400, 0x0000144C) + bytes(16)
    body = header + b"VARETH WILDS".ljust(20, b" ") + bytes(4096 - 52)
    seed("rom_fuzzer", "big_endian.z64", body)
    swapped = bytearray(body)
    swapped[0::2], swapped[1::2] = body[1::2], body[0::2]
    seed("rom_fuzzer", "byte_swapped.v64", bytes(swapped))
    little = bytearray(len(body))
    for i in range(0, len(body), 4):
        little[i:i + 4] = body[i:i + 4][::-1]
    seed("rom_fuzzer", "little_endian.n64", bytes(little))


def display_lists():
    def words(family, commands):
        data = bytes([family])
        for w0, w1 in commands:
            data += struct.pack("<II", w0, w1)
        return data
    end = (0xDF000000, 0)
    # F3DEX2 (family 7): segment, vertices, triangles, a matrix, a nested list, texture rectangle.
    seed("display_list_fuzzer", "f3dex2.bin", words(7, [
        (0xDB060004, 0x00002000), (0x01002004, 0x00003000), (0x05000204, 0), (0x06000204, 0x00020406),
        (0xDA380003, 0x00004000), (0xDE000000, 0x00001080), (0xE4100100, 0x00080080), (0xE7000000, 0),
        (0xFD100000, 0x00005000), (0xF5100000, 0x07000000), (0xF4000000, 0x0703C03C), end,
        (0xDF000000, 0), end]))
    # F3D (family 2) and S2DEX (family 9).
    seed("display_list_fuzzer", "f3d.bin", words(2, [(0x04300040, 0x00002000), (0xBF000000, 0x00000A14),
                                                     (0xB6000000, 0x00000000), (0xB8000000, 0)]))
    seed("display_list_fuzzer", "s2dex.bin", words(9, [(0x01000000, 0x00002000), (0x02000000, 0x00002100),
                                                       (0xB8000000, 0)]))
    seed("display_list_fuzzer", "rdp.bin", words(1, [(0xF6100100, 0x00000000), (0xE9000000, 0), (0xDF000000, 0)]))


def pack_databases():
    seed("pack_database_fuzzer", "pack.json", dumps({
        "configuration": {"autoPath": "vosk", "configurationVersion": 3, "defaultOperation": "stream",
                          "defaultShift": "half", "hashVersion": 5},
        "textures": [{"path": "tex/a", "hashes": {"vosk": "0123456789abcdef", "rice": "ABCD#1_2"},
                      "operation": "preload"},
                     {"path": "", "hashes": {"voskv1": "00000000deadbeef"}, "shift": "none"}],
        "operationFilters": [{"wildcard": "*", "operation": "stall"}, {"wildcard": "tex\\*.png", "operation": "auto"}],
        "shiftFilters": [{"wildcard": "a?c*", "shift": "auto"}], "extraFiles": ["readme.txt"]}))
    seed("pack_database_fuzzer", "old.json", dumps({"configuration": {"configurationVersion": 1e30, "hashVersion": -1}}))


def low_mip_caches(work):
    # The low-mip files of the texture-cache tests: good ones and ones the reader must refuse.
    subprocess.run([sys.executable, os.path.join(ROOT, "tests", "Vosk", "texture_cache", "make_cache_packs.py"), work],
                   check=True, stdout=subprocess.DEVNULL)
    for name in sorted(os.listdir(work)):
        if name.startswith("lowmip-") and name.endswith(".bin"):
            with open(os.path.join(work, name), "rb") as f:
                seed("low_mip_fuzzer", name, f.read())


def presets():
    seed("preset_fuzzer", "drawcall.json", dumps({
        "enabled": True, "key": {"tmemHashes": [1, 0, 18446744073709551615], "combine": 4294967298,
                                 "otherModeL": 3, "geometryMode": 5},
        "mask": {"attribute": 2944, "otherModeL": 4294967295}, "materialPresetName": "m"}))
    seed("preset_fuzzer", "filter.json", dumps({"filter": {"textureHashes": [], "enabledAttributes": -1}}))
    seed("preset_fuzzer", "material.json", dumps({
        "enabled": True, "description": {"specularColor": [1, 2, 3], "diffuseColorMix": [1, 1, 1, 1],
                                         "lightGroupMaskBits": 7, "enabledAttributes": 262143},
        "lightPresetName": "l", "lightScale": 2, "interpolationEnabled": False}))
    seed("preset_fuzzer", "lights.json", dumps({"lights": [
        {"name": "a", "enabled": True, "description": {"position": [1, 2, 3], "groupBits": 3}},
        {"name": ""}]}))
    seed("preset_fuzzer", "scene.json", dumps({"ambientBaseColor": [1, 2, 3], "estimateAmbientLight": False,
                                               "tonemapWhite": 2}))


def png(width, height, color_type, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def images(work):
    seed("image_fuzzer", "rgba.png", png(4, 2, 6, [bytes(range(16)), bytes(range(16, 32))]))
    seed("image_fuzzer", "gray.png", png(3, 3, 0, [b"\x00\x80\xff"] * 3))
    convert = shutil.which("convert")
    if convert is None:
        return
    for name, options in {"dxt1.dds": ["-define", "dds:compression=dxt1"],
                          "plain.dds": ["-define", "dds:compression=none"],
                          "mips.dds": ["-define", "dds:compression=dxt5", "-define", "dds:mipmaps=3"]}.items():
        out = os.path.join(work, name)
        result = subprocess.run([convert, "-size", "8x8", "gradient:red-blue", *options, out],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode == 0:
            with open(out, "rb") as f:
                seed("image_fuzzer", name, f.read())


def spirv(work):
    glslang = shutil.which("glslangValidator")
    if glslang is None:
        return
    shaders = {
        "branch.comp": """#version 450
layout(local_size_x = 1) in;
layout(constant_id = 0) const int MODE = 0;
layout(constant_id = 1) const bool FAST = false;
layout(std430, binding = 0) buffer Data { uint values[]; };
void main() {
    uint v = values[gl_GlobalInvocationID.x];
    switch (MODE) { case 0: v += 1u; break; case 1: v *= 3u; break; default: v = 0u; }
    if (FAST) { v ^= 5u; } else { for (int i = 0; i < 4; i++) { v += uint(i); } }
    values[gl_GlobalInvocationID.x] = v;
}
""",
        "color.frag": """#version 450
layout(constant_id = 0) const int MODE = 1;
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 result;
void main() { result = MODE == 1 ? color * 2.0 : (MODE == 2 ? color.bgra : vec4(0.0)); }
""",
    }
    for name, text in shaders.items():
        source = os.path.join(work, name)
        with open(source, "w") as f:
            f.write(text)
        out = source + ".spv"
        result = subprocess.run([glslang, "-V", source, "-o", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode == 0:
            with open(out, "rb") as f:
                seed("spirv_fuzzer", name + ".spv", f.read())


def cpp_literals(text):
    """The C++ string literals of `text` (plain and raw), in order, with the position after each."""
    pos = 0
    pattern = re.compile(r'R"\((.*?)\)"|"((?:[^"\\]|\\.)*)"', re.S)
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}
    while True:
        m = pattern.search(text, pos)
        if m is None:
            return
        if m.group(1) is not None:
            value = m.group(1)
        else:
            value = re.sub(r"\\(.)", lambda e: escapes.get(e.group(1), e.group(1)), m.group(2))
        yield m.start(), m.end(), value
        pos = m.end()


def layout_fixtures():
    """Markup and style sheets: each fixture of the browser comparison (its style sheet, then its
    document), plus one document that carries its own style."""
    with open(os.path.join(ROOT, "tests", "rml", "browser_test.cpp")) as f:
        source = f.read()
    table = re.search(r"const Fixture kFixtures\[\] = \{(.*?)\n\};", source, re.S)
    if table is None:
        return
    base = 'body { margin: 0; font-family: "DejaVu Sans"; font-size: 16px; line-height: 20px; } div { display: block; } '
    # Each entry is {name, css, body}; adjacent literals join, as the compiler joins them.
    body = table.group(1)
    fields, entry, last_end = [], [], None
    for start, end, value in cpp_literals(body):
        between = body[last_end:start] if last_end is not None else ""
        if entry and between.strip() == "":
            entry[-1] += value
        else:
            if "}" in between and entry:
                fields.append(entry)
                entry = []
            entry.append(value)
        last_end = end
    if entry:
        fields.append(entry)
    for fixture in fields:
        if len(fixture) != 3:
            continue
        name, css, markup = fixture
        sheet = (base + css).encode()
        document = ("<rml><head></head><body>" + markup + "</body></rml>").encode()
        seed("rml_fuzzer", re.sub(r"[^a-z0-9-]", "_", name.lower()) + ".bin", struct.pack("<I", len(sheet)) + sheet + document)
    inline = ('<rml><head><title>T &amp; t</title><style>/* c */ .a:hover > span, #b:not(.c) { color: red !important; }'
              '</style></head><body><div class="a" id="b" style="padding: 2dp">x<br/><input type="password" value="v"/>'
              '<select><option value="1">one</option></select><zephro-color primary>&lt;y&gt;</zephro-color></div></body></rml>')
    seed("rml_fuzzer", "inline_style.bin", struct.pack("<I", 0) + inline.encode())


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        zips(os.path.join(work, "zip"))
        manifests()
        mod_lists()
        mod_symbols(work)
        settings()
        controls()
        roms()
        display_lists()
        pack_databases()
        low_mip_caches(os.path.join(work, "packs"))
        presets()
        images(work)
        spirv(work)
        layout_fixtures()


main()
