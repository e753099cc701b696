# Compares two pictures of the same size channel by channel (read through ImageMagick's
# convert): compare_images.py [--strict] EXPECTED ACTUAL.
# By default (a frame against the CPU reference) fails when the mean difference exceeds 1.0 or
# more than 0.5 % of the pixels are off by more than 48 in some channel: text edges are where
# two rasterisers part most. With --strict (a frame against a golden frame of the same
# rasteriser, which repeats itself) the limits are 0.25, 0.005 % and 32: a missing 32 dp icon in
# a 1280 x 720 frame is some 0.02 % of its pixels.
import subprocess, sys

def rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout

args = sys.argv[1:]
strict = args[:1] == ["--strict"]
if strict:
    args = args[1:]
if len(args) != 2:
    sys.exit("usage: compare_images.py [--strict] EXPECTED ACTUAL")
max_mean, far, max_share = (0.25, 32, 0.00005) if strict else (1.0, 48, 0.005)
a, b = rgb(args[0]), rgb(args[1])
if len(a) != len(b):
    sys.exit("sizes differ: %d vs %d bytes" % (len(a), len(b)))
# Pictures mostly agree: runs of whole pixels that are the same bytes in both are passed over at
# once, and only the runs that differ are compared channel by channel.
run = 3 * 4096
total, off = 0, 0
for start in range(0, len(a), run):
    part_a, part_b = a[start:start + run], b[start:start + run]
    if part_a == part_b:
        continue
    diffs = [abs(x - y) for x, y in zip(part_a, part_b)]
    total += sum(diffs)
    off += sum(1 for i in range(0, len(diffs) - 2, 3) if max(diffs[i:i + 3]) > far)
mean = total / len(a)
pixels = len(a) // 3
print("mean channel difference %.3f, pixels off by more than %d: %d of %d" % (mean, far, off, pixels))
if mean > max_mean or off > pixels * max_share:
    sys.exit("%s differs from %s" % (args[1], args[0]))
