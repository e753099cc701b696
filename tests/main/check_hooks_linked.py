# Every hook of the hook table is linked into the program with the parameters the table states:
# the program's symbol table (read with binutils' nm, demangled) holds each function, and the
# table itself (vare_hook_points).
#   check_hooks_linked.py PROGRAM TABLE_JSON
import json, subprocess, sys

program, table = sys.argv[1], json.load(open(sys.argv[2], encoding="utf-8"))
symbols = set()
for line in subprocess.run(["nm", "-C", "--defined-only", program], check=True, capture_output=True, text=True).stdout.splitlines():
    parts = line.split(" ", 2)
    if len(parts) == 3:
        symbols.add(parts[2])

# How the demangler spells the table's parameter types.
spelling = {"std::uint8_t*": "unsigned char*", "const std::uint8_t*": "unsigned char const*", "std::uint32_t": "unsigned int",
            "std::int32_t": "int", "GuestContext*": "GuestContext*"}
failed = False
if "vare_hook_points" not in symbols:
    print("the program does not carry the hook table (vare_hook_points)")
    failed = True
for hook in table["hooks"]:
    types = []
    for parameter in hook["parameters"]:
        kind = parameter.rsplit(" ", 1)[0]
        if kind not in spelling:
            sys.exit("no spelling for the parameter type %r of %s" % (kind, hook["hook"]))
        types.append(spelling[kind])
    symbol = "%s(%s)" % (hook["hook"], ", ".join(types))
    if symbol not in symbols:
        print("not linked into the program: %s (%s)" % (symbol, ", ".join(hook["game_functions"])))
        failed = True
print("%d hooks checked" % len(table["hooks"]))
sys.exit(1 if failed else 0)
