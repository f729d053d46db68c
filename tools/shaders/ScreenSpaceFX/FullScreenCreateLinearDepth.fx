// Linear depth (over the far plane) from the scene's depth buffer.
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
// Depth over the far plane from a depth-buffer value.
float LinearFromDepth(float d)
{
    return clamp(sUnprojectDepthParam.y / min(d - sUnprojectDepthParam.x, -1e-6), 0.0, 1.0);
}
void main()
{
    float d = texture(Sampler_sPostInput0, vUV).r;
    oColor = vec4(LinearFromDepth(d), 0.0, 0.0, 1.0);
}
