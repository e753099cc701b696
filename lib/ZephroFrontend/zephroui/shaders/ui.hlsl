// The UI's programs: geometry in target pixels, one texture times the vertex colour, or the
// vertex colour alone for draws without a texture (which sample a white texel: the same values).

struct Input {
    float4x4 transform;
    float2 translation;
};

// Register b0 of space 0 on Direct3D 12; a push-constant block on Vulkan.
[[vk::push_constant]] ConstantBuffer<Input> gInput;
[[vk::binding(1, 0)]] SamplerState gSampler : register(s1, space0);
[[vk::binding(2, 1)]] Texture2D<float4> gTexture : register(t2, space1);

struct VSOut {
    float4 position : SV_POSITION;
    float4 color : COLOR;
    float2 uv : TEXCOORD;
};

VSOut VSMain(float2 position : POSITION, float4 color : COLOR, float2 uv : TEXCOORD) {
    VSOut o;
    // The matrix is stored column by column, as the layout library keeps it.
    o.position = mul(gInput.transform, float4(position + gInput.translation, 0.0, 1.0));
#ifdef FLIP_Y
    o.position.y = -o.position.y;
#endif
    o.color = color;
    o.uv = uv;
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET {
    return gTexture.Sample(gSampler, i.uv) * i.color;
}

float4 PSColour(VSOut i) : SV_TARGET {
    return i.color;
}
