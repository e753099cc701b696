// Fills with the colour given in the push constants.
struct Params {
    float4 color;
};
[[vk::push_constant]] ConstantBuffer<Params> params;

float4 main() : SV_Target {
    return params.color;
}
