// Blurs the scene colour with distance where the brush's depth of field asks for it.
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
void main()
{
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sPostInput0, 0));
    float depth = texture(Sampler_sPostInput2, vUV).r;
    float radius = clamp(depth * sBrushInvFar, 0.0, 1.0) * 2.0;
    vec3 sum = vec3(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            sum += DecodeScene(texture(Sampler_sPostInput0, vUV + vec2(x, y) * texel * radius));
    oColor = EncodeScene(sum / 9.0);
}
