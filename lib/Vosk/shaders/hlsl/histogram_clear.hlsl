[[vk::binding(0, 0)]] RWByteAddressBuffer LuminanceHistogram;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_GroupThreadID) {
    const uint bin = id.y * 8u + id.x;
    LuminanceHistogram.Store(bin * 4u, 0u);
}
