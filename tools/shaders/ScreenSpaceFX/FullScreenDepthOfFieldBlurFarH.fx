// The far layer's wide blur, across.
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
// A wider blur of the far layer (twice or four times the tap spacing), keeping its coverage.
vec4 FarBlur(vec2 axis)
{
#ifdef DOF_FAR_BLUR_4x
    const float spacing = 4.0;
#else
    const float spacing = 2.0;
#endif
    vec2 texel = axis / vec2(textureSize(Sampler_sPostInput0, 0));
    vec4 sum = vec4(0.0);
    float weight = 0.0;
    for (int i = -3; i <= 3; ++i)
    {
        float w = 1.0 - abs(float(i)) / 4.0;
        vec4 f = texture(Sampler_sPostInput0, vUV + texel * float(i) * spacing * max(sDofFarRadiusRescale, 0.25));
        sum += w * vec4(f.rgb * f.a, f.a);
        weight += w;
    }
    return sum.a > 1e-4 ? vec4(sum.rgb / sum.a, sum.a / weight) : vec4(0.0);
}
void main()
{
    oColor = FarBlur(vec2(1.0, 0.0));
}
