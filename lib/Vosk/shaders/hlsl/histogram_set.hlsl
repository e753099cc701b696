[[vk::push_constant]] cbuffer HistogramSetCB {
    float luminanceValue;
};
[[vk::binding(1, 0)]] RWTexture2D<float> LuminanceOutput;

[numthreads(1, 1, 1)]
void CSMain() { LuminanceOutput[uint2(0, 0)] = luminanceValue; }
