// Brings a coarser blur level back up and adds it to the finer one.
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
    vec4 fine = texture(Sampler_sPostInput0, vUV);
    vec4 coarse = texture(Sampler_sPostInput1, vUV);
    oColor = vec4(max(fine.rg, coarse.rg * sBrushOutlineFalloff), fine.ba);
}
