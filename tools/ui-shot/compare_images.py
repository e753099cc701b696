# Compares two pictures of the same size channel by channel (read through ImageMagick's
# convert): fails when the mean difference exceeds 1.0 or more than 0.5 % of the pixels are off
# by more than 48 in some channel. Text edges are where two rasterisers part most.
import subprocess, sys

def rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout

a, b = rgb(sys.argv[1]), rgb(sys.argv[2])
if len(a) != len(b):
    sys.exit("sizes differ: %d vs %d bytes" % (len(a), len(b)))
diffs = [abs(x - y) for x, y in zip(a, b)]
mean = sum(diffs) / len(diffs)
pixels = len(a) // 3
off = sum(1 for i in range(pixels) if max(diffs[3 * i:3 * i + 3]) > 48)
print("mean channel difference %.3f, pixels off by more than 48: %d of %d" % (mean, off, pixels))
if mean > 1.0 or off > pixels * 0.005:
    sys.exit("%s differs from %s" % (sys.argv[2], sys.argv[1]))
