// Flat colour, optionally times the vertex colour and a texture, through the object and camera
// transforms. Texture coordinates go through the texture block, a row-vector matrix written row by
// row: u' = m00 u + m10 v + m30, v' = m01 u + m11 v + m31 for sTextureMatrix0 = (m00, m01, m10, m11)
// and sTextureMatrix1.xy = (m30, m31).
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
    vUV = vec2(dot(sTextureMatrix0.xz, uv), dot(sTextureMatrix0.yw, uv)) + sTextureMatrix1.xy;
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
