// Render-target downsampling: each output pixel is the mean of its ResolutionScale block.
[[vk::push_constant]] cbuffer BoxFilterCB {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 outputSize;
    gOutput.GetDimensions(outputSize.x, outputSize.y);
    if (id.x >= outputSize.x || id.y >= outputSize.y) return;
    const uint2 last = uint2(Resolution - 1);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int j = 0; j < ResolutionScale.y; j++) {
        for (int i = 0; i < ResolutionScale.x; i++) {
            const uint2 p = uint2(int2(id.xy) * ResolutionScale + int2(i, j) + Misalignment);
            sum += gInput.Load(int3(min(p, last), 0));
        }
    }
    gOutput[id.xy] = sum / float(ResolutionScale.x * ResolutionScale.y);
}
