// Smooths the occlusion target with a small blur.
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
    oColor = Blur9(vUV, 1.0 / vec2(textureSize(Sampler_sPostInput0, 0)));
}
