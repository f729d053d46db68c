// Writes nothing but depth: positions are already in clip space.
#stage vertex
void main()
{
    gl_Position = vec4(aPosition.xy, 0.0, 1.0);
}
#stage pixel
out vec4 oColor;
void main()
{
    oColor = vec4(0.0);
}
