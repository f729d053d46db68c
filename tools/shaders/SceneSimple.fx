// Flat colour, optionally times the vertex colour, through the object and camera transforms.
#stage vertex
out vec4 vColor;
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
}
#stage pixel
in vec4 vColor;
out vec4 oColor;
void main()
{
    oColor = sSimpleColor * vColor;
}
