// As the plain prepare, with the alpha meshes' depth merged in (the nearer of the two decides).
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
// The scene colour: RGBM (range 6) at the high quality level, plain at the low one.
vec3 DecodeScene(vec4 c)
{
#ifdef R3_TECH_HIGH
    return c.rgb * c.a * 6.0;
#else
    return c.rgb;
#endif
}
vec4 EncodeScene(vec3 c)
{
#ifdef R3_TECH_HIGH
    vec3 s = max(c, vec3(0.0)) / 6.0;
    float m = clamp(max(max(s.r, s.g), max(s.b, 1e-6)), 0.0, 1.0);
    m = ceil(m * 255.0) / 255.0;
    return vec4(s / m, m);
#else
    return vec4(c, 1.0);
#endif
}
// Circle of confusion from depth over the far plane: negative in front of the near sharp plane
// (near blur), positive behind the far sharp plane (far blur), in -1..1.
float CircleOfConfusion(float depth)
{
    float z = depth * sZRange;
    float nearAmount = clamp((sDofNearSharpPlaneZ - z) / max(sDofNearSharpPlaneZ - sDofNearBlurryPlaneZ, 1e-6), 0.0, 1.0);
    float farAmount = clamp((z - sDofFarSharpPlaneZ) / max(sDofFarBlurryPlaneZ - sDofFarSharpPlaneZ, 1e-6), 0.0, 1.0);
    return farAmount * sDofFarScale - nearAmount * sDofNearScale;
}
void main()
{
    vec3 c = clamp(DecodeScene(texture(Sampler_sPostInput0, vUV)), 0.0, 1.0);
    float depth = texture(Sampler_sLinearDepthMap, vUV).r;
    float alphaDepth = texture(Sampler_sPostInput1, vUV).r;
    if (alphaDepth > 0.0)
        depth = min(depth, alphaDepth);
    oColor = vec4(c, clamp(CircleOfConfusion(depth), -1.0, 1.0) * 0.5 + 0.5);
}
