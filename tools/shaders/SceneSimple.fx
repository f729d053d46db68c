// Flat colour, optionally times the vertex colour and a texture, through the object and camera
// transforms. Texture coordinates go through the texture block: u' = a u + b v + e,
// v' = c u + d v + f for sTextureMatrix0 = (a, b, c, d) and sTextureMatrix1.xy = (e, f).
#stage vertex
out vec4 vColor;
#ifdef DIFFUSE_TEXTURE
out vec2 vUV;
#endif
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
    vec3 world = vec3(dot(local, VC[sWorldMatrix_BASE + 0]), dot(local, VC[sWorldMatrix_BASE + 1]),
                      dot(local, VC[sWorldMatrix_BASE + 2]));
    gl_Position = sViewProjectionMatrix * vec4(world, 1.0);
#ifdef VERTEX_COLOR
    vColor = aColor0;
#else
    vColor = vec4(1.0);
#endif
#ifdef DIFFUSE_TEXTURE
    vec2 uv = aTexCoord0.xy;
    vUV = vec2(dot(sTextureMatrix0.xy, uv), dot(sTextureMatrix0.zw, uv)) + sTextureMatrix1.xy;
#endif
}
#stage pixel
in vec4 vColor;
#ifdef DIFFUSE_TEXTURE
in vec2 vUV;
#endif
out vec4 oColor;
void main()
{
#ifdef DIFFUSE_TEXTURE
    oColor = sSimpleColor * vColor * texture(Sampler_sDiffuseMap, vUV);
#else
    oColor = sSimpleColor * vColor;
#endif
}
