// The final colour pass: the scene colour, made opaque.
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
    oColor = vec4(texture(Sampler_sPostInput0, vUV).rgb, 1.0);
}
