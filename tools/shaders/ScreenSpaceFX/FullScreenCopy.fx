// Copies the first post input over the target.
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
    oColor = texture(Sampler_sPostInput0, vUV);
}
