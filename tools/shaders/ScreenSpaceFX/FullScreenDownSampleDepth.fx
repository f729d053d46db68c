// Depth at a quarter of the pixels: the farthest of four samples (the linear form reads the
// linear depth target, the other the depth buffer).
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
#ifdef LINEAR_DEPTH
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sLinearDepthMap, 0));
    float a = texture(Sampler_sLinearDepthMap, vUV + texel * vec2(-0.5, -0.5)).r;
    float b = texture(Sampler_sLinearDepthMap, vUV + texel * vec2(0.5, -0.5)).r;
    float c = texture(Sampler_sLinearDepthMap, vUV + texel * vec2(-0.5, 0.5)).r;
    float d = texture(Sampler_sLinearDepthMap, vUV + texel * vec2(0.5, 0.5)).r;
#else
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sPostInput0, 0));
    float a = texture(Sampler_sPostInput0, vUV + texel * vec2(-0.5, -0.5)).r;
    float b = texture(Sampler_sPostInput0, vUV + texel * vec2(0.5, -0.5)).r;
    float c = texture(Sampler_sPostInput0, vUV + texel * vec2(-0.5, 0.5)).r;
    float d = texture(Sampler_sPostInput0, vUV + texel * vec2(0.5, 0.5)).r;
#endif
    oColor = vec4(max(max(a, b), max(c, d)), 0.0, 0.0, 1.0);
}
