// Outlines where depth jumps: red holds the strength, green the near side's depth.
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
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sPostInput1, 0));
    float centre = texture(Sampler_sPostInput1, vUV).r;
    float jump = 0.0;
    float nearest = centre;
    for (int i = 0; i < 4; ++i)
    {
        vec2 offset = vec2(i == 0 ? 1.0 : (i == 1 ? -1.0 : 0.0), i == 2 ? 1.0 : (i == 3 ? -1.0 : 0.0));
        float d = texture(Sampler_sPostInput1, vUV + offset * texel).r;
        jump = max(jump, abs(d - centre));
        nearest = min(nearest, d);
    }
    float strength = clamp((jump - sBrushOutlineThreshold) * sBrushOutlineScale, 0.0, 1.0);
    float colour = texture(Sampler_sPostInput0, vUV).a;
    oColor = vec4(strength * mix(1.0, colour, step(1e-6, sBrushOutlineColorThreshold)), nearest, 0.0, 1.0);
}
