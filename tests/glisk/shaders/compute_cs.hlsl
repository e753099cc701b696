// output[i] = input[i] * Multiplier + params.addend, for the first params.count elements.
[[vk::constant_id(0)]] const uint Multiplier = 1;

struct Params {
    uint addend;
    uint count;
};
[[vk::push_constant]] ConstantBuffer<Params> params;

[[vk::binding(0, 0)]] StructuredBuffer<uint> input;
[[vk::binding(1, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x < params.count) {
        output[id.x] = input[id.x] * Multiplier + params.addend;
    }
}
