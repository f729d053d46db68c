// A small Gaussian blur of the first input into a target of its size or smaller; the glow
// form keeps alpha as a scale, the outline form blurs the outline's coverage in red and green.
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
// Nine taps in a 3x3 pattern 1.5 texels apart, weighted 1-2-1 in each direction: with bilinear
// reads that covers a 6x6 texel footprint.
vec4 Blur9(vec2 uv, vec2 texel)
{
    vec4 sum = vec4(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            float w = (x == 0 ? 2.0 : 1.0) * (y == 0 ? 2.0 : 1.0);
            sum += w * texture(Sampler_sPostInput0, uv + vec2(x, y) * texel * 1.5);
        }
    return sum / 16.0;
}
void main()
{
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sPostInput0, 0));
    vec4 c = Blur9(vUV, texel);
#ifdef BLUR_SCALE_ALPHA
    c.rgb *= c.a;
    c.a = 1.0;
#endif
#ifdef BLUR_OUTLINE
    c.ba = vec2(0.0, 1.0);
#endif
    oColor = c;
}
