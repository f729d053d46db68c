// The outline source: linear depth in red and the brush G-buffer's mask in green.
#stage vertex
out vec2 vUV;
void main()
{
    gl_Position = vec4(aPosition.xy, 0.0, 1.0);
    vUV = aTexCoord0.xy;
}
#stage pixel
in vec2 vUV;
out vec4 oColor;
void main()
{
    float depth = texture(Sampler_sLinearDepthMap, vUV).r;
    float mask = texture(Sampler_sGBuffer1Map, vUV).a;
    oColor = vec4(depth, mask, 0.0, 1.0);
}
