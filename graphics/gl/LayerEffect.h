#pragma once

#include <string>

namespace velmora {

// The built-in layer effect: one vertex stage and 168 fragment stages ("passes") generated from one
// pattern, so that every combination of blend group, mask kind and colour filters is straight-line code
// and nothing is compiled while drawing.
//
// pass = group x 24 + 8 x maskKind + 4 x negative + 2 x grayscale + colorMultiply
//   group 0: straight colour, blended by the fixed-function blend (screen and opaque targets)
//   group 1: screen on an opaque target        group 2: multiply on an opaque target
//   group 3: normal into an alpha target       group 4: add into an alpha target
//   group 5: screen into an alpha target       group 6: multiply into an alpha target
//   maskKind 0: none, 1: alpha x mask, 2: rule transition over the mask (vague, step)
// Groups 3 to 6 compose over what the target holds ("textureBack") and write straight colour and alpha.
//
// Interface of both stages, which script effect files share:
//   vertex inputs  "position" (vec4: x, y in target pixels), "texCoord0" (the target), "texCoord1" (the
//   layer), "quadAlpha" (float: the alpha of a quad drawn in a batch, else 1)
//   uniforms       "screenToClip" (vec4: pixels to clip space, x' = x * s.x + s.z, y' = y * s.y +
//   s.w),
//                  "textureBack", "textureFore", "textureMask" (sampler2D), "alpha" (float),
//                  "colorMultiply" (vec3), "maskTransitionVague", "maskTransitionStep" (float, byte / 255)
//   varyings       "uv0" (target), "uv1" (layer), "layerAlpha" (flat float, quadAlpha), written by the
//                  built-in vertex stage
constexpr int kLayerEffectPasses = 168;

int layerEffectPass(int group, int maskKind, bool negative, bool grayscale, bool colorMultiply);
std::string layerEffectVertexStage();
std::string layerEffectFragmentStage(int pass);

// A script's effect file is GLSL holding both stages, told apart by the preprocessor: each stage is
// compiled with "VERTEX" or "FRAGMENT" defined (after the file's own "#version" line, or "#version 330 core"
// when it has none). A file that never names VERTEX is a fragment stage only and gets the built-in vertex
// stage. The pair is what layers naming the effect draw with; there is no technique to choose.
void splitEffectFile(const std::string& text, std::string& vertexStage, std::string& fragmentStage);

}  // namespace velmora
