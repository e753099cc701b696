// One triangle over the whole target; TEXCOORD0 runs from 0 to 1 across the visible area.
void VSMain(uint vertexId : SV_VertexID, out float4 position : SV_Position, out float2 uv : TEXCOORD0) {
    uv = float2(vertexId == 2u ? 2.0 : 0.0, vertexId == 1u ? 2.0 : 0.0);
    // Vulkan's clip space has y pointing down: mirror the Direct3D position.
    position = float4(2.0 * uv.x - 1.0, 2.0 * uv.y - 1.0, 1.0, 1.0);
}
