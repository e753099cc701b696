# Reads the hook table (hook_points.json) and writes the game application's copy of it as C++:
# one entry per hook point with the hook's address, taken through a pointer of the type the
# table states, so that a hook that is missing or declared otherwise does not compile, and a
# program that carries the table links every hook. A generator of translated game code reads
# the same table to place its calls.
#   hook_points.py TABLE_JSON OUT_CPP
import json, sys

table = json.load(open(sys.argv[1], encoding="utf-8"))
hooks = table["hooks"]
placements = {"entry", "entry_early_return", "inside", "whole_body"}
headers = []
for hook in hooks:
    if hook["placement"] not in placements:
        sys.exit("%s: unknown placement %s" % (hook["hook"], hook["placement"]))
    if hook["header"] not in headers:
        headers.append(hook["header"])


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


lines = ["// Made by generated/hook_points.py from generated/hook_points.json; do not edit.",
         '#include "hook_points.h"', ""]
lines += ['#include "%s"' % header for header in headers]
lines += ["", "namespace {", "template <typename F>",
          "vare::HookFunction erase(F* function) { return reinterpret_cast<vare::HookFunction>(function); }",
          "} // namespace", "", 'extern "C" const vare::HookPoint vare_hook_points[] = {']
for hook in hooks:
    signature = "%s(%s)" % (hook["returns"], ", ".join(hook["parameters"]))
    pointer = "%s (*)(%s)" % (hook["returns"], ", ".join(hook["parameters"]))
    lines.append("    {%s, %s, %s, %s, erase(static_cast<%s>(&%s))}," % (
        c_string(", ".join(hook["game_functions"])), c_string(hook["placement"]), c_string(hook["hook"]),
        c_string(signature), pointer, hook["hook"]))
lines += ["};", 'extern "C" const std::size_t vare_hook_point_count = %d;' % len(hooks), ""]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    out.write("\n".join(lines))
