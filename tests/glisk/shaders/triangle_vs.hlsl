// Passes 2D positions in clip space through unchanged.
struct VSInput {
    [[vk::location(0)]] float2 position : POSITION;
};

float4 main(VSInput input) : SV_Position {
    return float4(input.position, 0.0, 1.0);
}
