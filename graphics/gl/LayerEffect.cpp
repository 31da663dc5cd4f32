/*
 * Builds the GLSL source of the built-in layer effect and splits script effect files into their
 * two stages. A pass number packs the blend group, mask kind and three filter bits.
 * layerEffectFragmentStage unpacks it into preprocessor defines placed in front of one shared
 * fragment pattern, so each of the 168 passes compiles to its own straight-line shader.
 * splitEffectFile wraps one script file twice, once per stage, behind the file's "#version" line.
 */
#include "graphics/gl/LayerEffect.h"

#include <string_view>

namespace velmora {

namespace {

// Maps target pixels to clip space with one multiply-add per axis. For example, (2/800, 2/600, -1,
// -1) takes x from [0, 800] to [-1, 1].
constexpr std::string_view kVertexStage = R"(#version 330 core
in vec4 position;
in vec2 texCoord0;
in vec2 texCoord1;
in float quadAlpha;
uniform vec4 screenToClip;
out vec2 uv0;
out vec2 uv1;
flat out float layerAlpha;
void main() {
    gl_Position = vec4(position.xy * screenToClip.xy + screenToClip.zw, 0.0, 1.0);
    uv0 = texCoord0;
    uv1 = texCoord1;
    layerAlpha = quadAlpha;
}
)";

// The pattern of every pass; the defines in front of it choose the blend group, mask and filters.
constexpr std::string_view kFragmentPattern = R"(
uniform sampler2D textureBack;
uniform sampler2D textureFore;
uniform sampler2D textureMask;
uniform float alpha;
uniform vec3 colorMultiply;
uniform float maskTransitionVague;
uniform float maskTransitionStep;
in vec2 uv0;
in vec2 uv1;
flat in float layerAlpha;
out vec4 fragColor;
void main() {
    vec4 f = texture(textureFore, uv1);
#if GROUP >= 3
    vec4 k = texture(textureBack, uv0);
#endif
#if MASK == 1
    f.a = f.a * texture(textureMask, uv1).a;
#elif MASK == 2
    float q = texture(textureMask, uv1).a;
    f.a = f.a * clamp((1.0 / (maskTransitionVague * 2.0)) * ((maskTransitionStep + maskTransitionVague) - q),
                      0.0, 1.0);
#endif
    // One of the two is 1: a quad drawn alone has its alpha in the uniform, a quad of a batch in its
    // vertices.
    f.a = f.a * alpha * layerAlpha;
#if NEGATIVE
    f.rgb = 1.0 - f.rgb;
#endif
#if GRAYSCALE
    float y = f.r * 0.298912 + f.g * 0.586611 + f.b * 0.114478;
    f.rgb = vec3(y, y, y);
#endif
#if MULTIPLY
    f.rgb = f.rgb * colorMultiply;
#endif
#if GROUP == 0
    fragColor = f;
#elif GROUP == 1
    fragColor = vec4(f.rgb * f.a, 0.0);
#elif GROUP == 2
    fragColor = vec4(f.rgb + (1.0 - f.rgb) * (1.0 - f.a), 1.0);
#else
    float a = k.a * (1.0 - f.a) + f.a;
    vec3 under = k.rgb * k.a * (1.0 - f.a);
    vec3 over = f.rgb * f.a * (1.0 - k.a);
#if GROUP == 3
    vec3 c = under + f.rgb * f.a;
#elif GROUP == 4
    vec3 c = clamp(k.rgb + f.rgb, 0.0, 1.0) * k.a * f.a + under + over;
#elif GROUP == 5
    vec3 c = (1.0 - (1.0 - k.rgb) * (1.0 - f.rgb)) * k.a * f.a + under + over;
#else
    vec3 c = (k.rgb * k.a) * (f.rgb * f.a) + under + over;
#endif
    // Nothing over nothing stays transparent black rather than a division by zero.
    fragColor = a > 0.0 ? vec4(c / a, a) : vec4(0.0);
#endif
}
)";

// The blend digit of a group's function name: there is no blend 1.
int blendDigit(int group) {
    // Group 0 gives digit 0, and groups 1 to 6 give digits 2 to 7.
    return group == 0 ? 0 : group + 1;
}

}  // namespace

// maskKind must stay in 0 to 2, or it would spill into the next group's range of 24. For example,
// group 3 with mask 2, negative and multiply gives 72 + 16 + 4 + 1 = 93.
int layerEffectPass(int group, int maskKind, bool negative, bool grayscale, bool colorMultiply) {
    return group * 24 + 8 * maskKind + 4 * (negative ? 1 : 0) + 2 * (grayscale ? 1 : 0) +
           (colorMultiply ? 1 : 0);
}

std::string layerEffectVertexStage() {
    return std::string(kVertexStage);
}

std::string layerEffectFragmentStage(int pass) {
    // Inverse of layerEffectPass. Pass 93 decodes as group 3, mask 2, negative 1, grayscale 0,
    // multiply 1.
    const int group = pass / 24;
    const int mask = (pass / 8) % 3;
    const int negative = (pass / 4) % 2;
    const int grayscale = (pass / 2) % 2;
    const int multiply = pass % 2;
    std::string text = "#version 330 core\n";
    // Names the pass in the source, for example "blend_4_mask_2_nega_1_gray_0_multiply_1" for pass
    // 93.
    text += "// blend_" + std::to_string(blendDigit(group)) + "_mask_" + std::to_string(mask) + "_nega_" +
            std::to_string(negative) + "_gray_" + std::to_string(grayscale) + "_multiply_" +
            std::to_string(multiply) + "\n";
    text += "#define GROUP " + std::to_string(group) + "\n";
    text += "#define MASK " + std::to_string(mask) + "\n";
    text += "#define NEGATIVE " + std::to_string(negative) + "\n";
    text += "#define GRAYSCALE " + std::to_string(grayscale) + "\n";
    text += "#define MULTIPLY " + std::to_string(multiply) + "\n";
    // The pattern goes after the defines so its #if lines see them, and "#version" has to stay the
    // very first line.
    text += kFragmentPattern;
    return text;
}

void splitEffectFile(const std::string& text, std::string& vertexStage, std::string& fragmentStage) {
    // The "#version" line must come first: keep the file's own, and number the lines after it as the file
    // does, so that compiler messages point at the author's lines.
    std::string version = "#version 330 core\n";
    std::string body = text;
    int firstLine = 1;
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && text.compare(start, 8, "#version") == 0) {
        size_t end = text.find('\n', start);
        version = text.substr(0, end == std::string::npos ? text.size() : end + 1);
        // A file that ends on its "#version" line has an empty body.
        if (version.back() != '\n') {
            version += '\n';
        }
        body = end == std::string::npos ? std::string() : text.substr(end + 1);
        firstLine = 1;
        for (size_t i = 0; i < start + 8 && i < text.size(); ++i) {
            firstLine += text[i] == '\n' ? 1 : 0;
        }
        ++firstLine;
    }
    const std::string numbering = "#line " + std::to_string(firstLine) + "\n";
    fragmentStage = version + "#define FRAGMENT 1\n" + numbering + body;
    // Any occurrence of the text VERTEX anywhere in the file selects the file's own vertex stage.
    if (text.find("VERTEX") == std::string::npos) {
        vertexStage = layerEffectVertexStage();
    } else {
        vertexStage = version + "#define VERTEX 1\n" + numbering + body;
    }
}

}  // namespace velmora
