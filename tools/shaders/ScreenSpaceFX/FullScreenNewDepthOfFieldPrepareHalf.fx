// The prepared colour at half size, each channel the average of four texels.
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
    oColor = 0.25 * (texture(Sampler_sPostInput0, vUV + texel * vec2(-0.5, -0.5)) + texture(Sampler_sPostInput0, vUV + texel * vec2(0.5, -0.5)) +
                     texture(Sampler_sPostInput0, vUV + texel * vec2(-0.5, 0.5)) + texture(Sampler_sPostInput0, vUV + texel * vec2(0.5, 0.5)));
}
