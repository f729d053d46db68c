// The scene colour of the high quality level kept in eight bits a channel: colour over a shared
// multiplier in alpha (RGBM, range 6); the final colour pass decodes it.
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
    vec3 color = max(texture(Sampler_sPostInput0, vUV).rgb, vec3(0.0)) / 6.0;
    float m = clamp(max(max(color.r, color.g), max(color.b, 1e-6)), 0.0, 1.0);
    m = ceil(m * 255.0) / 255.0;
    oColor = vec4(color / m, m);
}
