// The new depth of field's first blur, across: near and far layers from the half-size input.
#stage vertex
out vec2 vUV;
void main()
{
    gl_Position = vec4(aPosition.xy, 0.0, 1.0);
    vUV = aTexCoord0.xy;
}
#stage pixel
in vec2 vUV;
layout(location = 0) out vec4 oColor;
layout(location = 1) out vec4 oColor1;
// Seven taps along one axis, weighted by the circle of confusion they carry: the near layer
// takes what lies in front of focus (alpha: its coverage), the far layer what lies behind.
void BlurLayers(sampler2D nearSource, sampler2D farSource, vec2 axis, bool fromPrepared, out vec4 nearOut, out vec4 farOut)
{
    vec2 texel = axis / vec2(textureSize(farSource, 0));
    vec4 nearSum = vec4(0.0);
    vec4 farSum = vec4(0.0);
    float farWeight = 0.0;
    for (int i = -3; i <= 3; ++i)
    {
        float w = 1.0 - abs(float(i)) / 4.0;
        vec4 n = texture(nearSource, vUV + texel * float(i) * sDofNearBlurRadiusPixels * 0.25);
        vec4 f = texture(farSource, vUV + texel * float(i) * sDofMaxCocRadiusPixels * 0.25);
        float nearAmount = fromPrepared ? clamp(0.5 - n.a, 0.0, 0.5) * 2.0 : n.a;
        float farAmount = fromPrepared ? clamp(f.a - 0.5, 0.0, 0.5) * 2.0 : f.a;
        nearSum += w * vec4(n.rgb * nearAmount, nearAmount);
        farSum += w * farAmount * vec4(f.rgb, 1.0);
        farWeight += w;
    }
    nearOut = nearSum.a > 1e-4 ? vec4(nearSum.rgb / nearSum.a, nearSum.a / 2.5) : vec4(0.0);
    farOut = farSum.a > 1e-4 ? vec4(farSum.rgb / farSum.a, farSum.a / farWeight) : vec4(0.0);
}
void main()
{
    BlurLayers(Sampler_sPostInput0, Sampler_sPostInput0, vec2(1.0, 0.0), true, oColor, oColor1);
}
