// The outline source at a quarter of the pixels (the nearest of four depths).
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
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sPostInput0, 0));
    vec4 a = texture(Sampler_sPostInput0, vUV + texel * vec2(-0.5, -0.5));
    vec4 b = texture(Sampler_sPostInput0, vUV + texel * vec2(0.5, -0.5));
    vec4 c = texture(Sampler_sPostInput0, vUV + texel * vec2(-0.5, 0.5));
    vec4 d = texture(Sampler_sPostInput0, vUV + texel * vec2(0.5, 0.5));
    oColor = vec4(min(min(a.r, b.r), min(c.r, d.r)), max(max(a.g, b.g), max(c.g, d.g)), 0.0, 1.0);
}
