// Marks (in stencil, through the pass's state) the pixels the brush blur is to leave alone and
// keeps the scene colour there.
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
    float outline = texture(Sampler_sPostInput1, vUV).r;
    float depth = texture(Sampler_sPostInput2, vUV).r;
    if (outline * (1.0 - depth) < 0.01)
        discard;
    oColor = texture(Sampler_sPostInput0, vUV);
}
