// A texture's alpha only: the colour (times the vertex colour when the vertices carry theirs) with
// its alpha scaled by the texture's alpha. Text shadows draw with it, so a glyph page's own colour
// never tints them.
#stage vertex
out vec2 vUV;
out vec4 vColor;
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
    vec3 world = vec3(dot(local, VC[sWorldMatrix_BASE + 0]), dot(local, VC[sWorldMatrix_BASE + 1]),
                      dot(local, VC[sWorldMatrix_BASE + 2]));
    gl_Position = sViewProjectionMatrix * vec4(world, 1.0);
    vec2 uv = aTexCoord0.xy;
    vUV = vec2(dot(sTextureMatrix0.xz, uv), dot(sTextureMatrix0.yw, uv)) + sTextureMatrix1.xy;
#ifdef VERTEX_COLOR
    vColor = aColor0;
#else
    vColor = vec4(1.0);
#endif
}
#stage pixel
in vec2 vUV;
in vec4 vColor;
out vec4 oColor;
void main()
{
    vec4 color = sSimpleColor * vColor;
    oColor = vec4(color.rgb, color.a * texture(Sampler_sDiffuseMap, vUV).a);
}
