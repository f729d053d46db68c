// The final colour pass: the scene colour (RGBM at the high quality level) through the variant's
// colour features (radial blur, depth of field, tone maps, levels, vignette tint), made opaque.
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

// Two rational segments (a x + b) / (c x + d); the second starts at the pivot and is stored as
// its difference from the first.
float Filmic(float x, vec4 first, vec4 delta, float pivot)
{
    vec4 k = first + step(pivot, x) * delta;
    return clamp((k.x * x + k.y) / (k.z * x + k.w), 0.0, 1.0);
}

vec3 FilmicRGB(vec3 x, int first, int delta, vec3 pivot)
{
    vec3 upper = step(pivot, x);
    vec3 a = PC[first].xyz + upper * PC[delta].xyz;
    vec3 b = PC[first + 1].xyz + upper * PC[delta + 1].xyz;
    vec3 c = PC[first + 2].xyz + upper * PC[delta + 2].xyz;
    vec3 d = PC[first + 3].xyz + upper * PC[delta + 3].xyz;
    return clamp((a * x + b) / (c * x + d), 0.0, 1.0);
}

// Distance from the picture's centre: 0 there, 1 in the corners.
float CentreDistance()
{
    return length(vUV - vec2(0.5)) * 1.41421356;
}

// The blurred colour where the pixel lies before the near or behind the far focus plane.
// planes: near, near scale, far, far scale (depths over the far clip); limits: near and far max.
vec3 LegacyDof(vec3 color, vec3 blurred, float depth, vec4 planes, vec2 limits)
{
    float near = clamp((planes.x - depth) * planes.y, 0.0, 1.0) * limits.x;
    float far = clamp((depth - planes.z) * planes.w, 0.0, 1.0) * limits.y;
    return mix(color, blurred, max(near, far));
}

#ifdef POST_TONEMAP_DOF
// How far behind the far focus plane this pixel lies (0 in focus, 1 fully far).
float FarAmount()
{
    float depth = texture(Sampler_sLinearDepthMap, vUV).r;
    return clamp((depth - sDepthOfFieldFar) * sDepthOfFieldFarRamp, 0.0, 1.0);
}
#endif

void main()
{
#ifdef R3_TECH_HIGH
    // The high level's scene colour is RGBM (range 6).
    vec4 encoded = texture(Sampler_sPostInput0, vUV);
    vec3 color = encoded.rgb * encoded.a * 6.0;
#else
    vec3 color = texture(Sampler_sPostInput0, vUV).rgb;
#endif

#ifdef POST_RADIAL_BLUR
    {
        float amount = clamp((CentreDistance() - sRadialBlurInRadius) * sRadialBlurInvDeltaRadius, 0.0, 1.0);
        vec3 blurred = texture(Sampler_sPostInput1, vUV).rgb;
        blurred = mix(blurred, blurred * sRadialBlurTint.rgb, sRadialBlurTint.a);
        color = mix(color, blurred, amount * sRadialBlurIntensity);
    }
#endif

#ifdef POST_NEW_DEPTH_OF_FIELD
    {
        vec4 far = texture(Sampler_NewDofFarV1x, vUV);
        vec4 near = texture(Sampler_NewDofNearV, vUV);
        color = mix(color, far.rgb, clamp(far.a, 0.0, 1.0));
        color = mix(color, near.rgb, clamp(near.a * sDofCoverageBoost, 0.0, 1.0));
    }
#endif
#ifdef POST_DEPTH_OF_FIELD_1X
    color = LegacyDof(color, texture(Sampler_sDofBlur1xMap, vUV).rgb, texture(Sampler_sLinearDepthMap, vUV).r,
                      vec4(sDepthOfFieldNear, sDepthOfFieldNearRamp, sDepthOfFieldFar, sDepthOfFieldFarRamp),
                      vec2(sDepthOfFieldNearMax, sDepthOfFieldFarMax));
#endif
#ifdef POST_DEPTH_OF_FIELD_2X
    color = LegacyDof(color, texture(Sampler_sDofBlur2xMap, vUV).rgb, texture(Sampler_sLinearDepthMap, vUV).r,
                      vec4(sDepthOfFieldNear, sDepthOfFieldNearRamp, sDepthOfFieldFar, sDepthOfFieldFarRamp),
                      vec2(sDepthOfFieldNearMax, sDepthOfFieldFarMax));
#endif
#ifdef POST_DEPTH_OF_FIELD_3X
    color = LegacyDof(color, texture(Sampler_sDofBlur3xMap, vUV).rgb, texture(Sampler_sLinearDepthMap, vUV).r,
                      vec4(sDepthOfFieldNear, sDepthOfFieldNearRamp, sDepthOfFieldFar, sDepthOfFieldFarRamp),
                      vec2(sDepthOfFieldNearMax, sDepthOfFieldFarMax));
#endif

#ifdef POST_TONEMAP
#ifdef POST_TONEMAP_FILMIC
    {
        vec3 mapped = vec3(Filmic(color.r, sTonemapToeCoeff, sTonemapShoulderCoeff, sTonemapCutoff),
                           Filmic(color.g, sTonemapToeCoeff, sTonemapShoulderCoeff, sTonemapCutoff),
                           Filmic(color.b, sTonemapToeCoeff, sTonemapShoulderCoeff, sTonemapCutoff));
#ifdef POST_TONEMAP_DOF
        vec3 far = vec3(Filmic(color.r, sTonemapFarToeCoeff, sTonemapFarShoulderCoeff, sTonemapFarCutoff),
                        Filmic(color.g, sTonemapFarToeCoeff, sTonemapFarShoulderCoeff, sTonemapFarCutoff),
                        Filmic(color.b, sTonemapFarToeCoeff, sTonemapFarShoulderCoeff, sTonemapFarCutoff));
        mapped = mix(mapped, far, FarAmount());
#endif
        color = mapped;
    }
#else
#ifdef POST_TONEMAP_INTENSITY
    color = max(sTonemapParams.x * color + sTonemapParams.y, vec3(0.0)) / (color + sTonemapParams.w);
#else
    color = color * sTonemapParams.w + sTonemapParams.x;
#endif
#endif
#endif

#ifdef POST_TONEMAP_RGB
    {
        vec3 mapped = FilmicRGB(color, sTonemapRGBToeCoeffs_BASE, sTonemapRGBShoulderCoeffs_BASE, sTonemapRGBCutoffs.xyz);
#ifdef POST_TONEMAP_DOF
        vec3 far = FilmicRGB(color, sTonemapRGBFarToeCoeffs_BASE, sTonemapRGBFarShoulderCoeffs_BASE,
                             sTonemapRGBFarCutoffs.xyz);
        mapped = mix(mapped, far, FarAmount());
#endif
        color = mapped;
    }
#endif

#ifdef POST_LEVELS
    color = pow(clamp(color * sLevelScalar + sLevelAdder, 0.0, 1.0), vec3(sLevelIntensity));
#endif

#ifdef POST_VIGNETTE_TINT
    {
        float outside = clamp((CentreDistance() - sVignetteStart) / max(sVignetteRange, 0.0001), 0.0, 1.0);
        float amount = pow(outside, max(sVignetteFalloff, 0.0001));
        color = mix(color, sVignetteTint.rgb, amount * sVignetteTint.a);
    }
#endif

    oColor = vec4(color, 1.0);
}
