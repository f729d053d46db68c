// The brush outline's ink: the outline strength, made softer with distance (the simple form
// darkens the scene colour with it at once).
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
    vec2 outline = texture(Sampler_sPostInput0, vUV).rg;
    float ink = outline.r * (1.0 - clamp(outline.g * sBrushInvFar, 0.0, 1.0) * 0.5);
#ifdef BRUSH_SIMPLE
    vec3 scene = DecodeScene(texture(Sampler_sPostInput1, vUV));
    oColor = EncodeScene(scene * (1.0 - ink));
#else
    oColor = vec4(ink, ink, ink, 1.0);
#endif
}
