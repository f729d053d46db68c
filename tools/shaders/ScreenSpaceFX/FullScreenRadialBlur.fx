// Radial blur: the scene colour averaged along the line towards the picture's centre; the
// final colour pass blends it in outside the inner radius.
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
    vec2 toCentre = (vec2(0.5) - vUV) * (0.1 * sRadialBlurScale);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 8; ++i)
        sum += texture(Sampler_sPostInput0, vUV + toCentre * (float(i) / 7.0)).rgb;
    oColor = vec4(sum * 0.125, 1.0);
}
