#pragma once

#include <map>
#include <string>
#include <vector>

#include "graphics/gl/GlApi.h"

namespace velmora {

// One linked GLSL program with the table of its uniforms, so that values can be set by name with the type
// the program declared. Made and destroyed while the renderer's context is current.
class CGlProgram {
public:
    explicit CGlProgram(const SGlApi& gl) : gl(gl) {}
    ~CGlProgram();
    CGlProgram(const CGlProgram&) = delete;
    CGlProgram& operator=(const CGlProgram&) = delete;

    // Compiles both stages and links them with the vertex inputs at fixed locations. Empty on success,
    // else the compiler's or linker's message.
    std::string build(const std::string& vertexStage, const std::string& fragmentStage);
    // Makes the program from a binary the driver gave out earlier (getBinary). False when the context
    // cannot take binaries or refuses this one (another driver or version); the program is then as it was.
    bool loadBinary(GLenum format, const std::vector<char>& binary);
    // The linked program as the driver's binary; false when the context cannot give one.
    bool getBinary(GLenum& format, std::vector<char>& binary) const;
    GLuint getId() const { return program; }
    // Forgets the program without a GL call: its context is already gone, and the program with it.
    void abandon() { program = 0; }

    // Setters for the current program; names the program does not use are ignored.
    void setInt(const std::string& name, int value) const;
    void setFloat(const std::string& name, float value) const;
    void setVec3(const std::string& name, float x, float y, float z) const;
    void setVec4(const std::string& name, float x, float y, float z, float w) const;
    // Sets a float, vector or matrix uniform (or an array of them) from a flat list of floats, as many
    // whole elements as the list holds; integer uniforms take the values truncated.
    void setFloats(const std::string& name, const std::vector<float>& values) const;
    // Whether the uniform is a 2D sampler.
    bool isSampler(const std::string& name) const;

    // The uniforms every layer draw sets, looked up once when the program is linked (-1 when the program
    // does not use one), so a draw costs no lookup by name.
    enum EBuiltinUniform {
        kUniformAlpha,
        kUniformMaskTransitionVague,
        kUniformMaskTransitionStep,
        kUniformColorMultiply,
        kUniformScreenToClip,
        kBuiltinUniformCount
    };
    GLint getLocation(EBuiltinUniform uniform) const { return builtinLocations[uniform]; }

    // Vertex input locations shared by every program.
    static constexpr GLuint kPosition = 0;
    static constexpr GLuint kTexCoord0 = 1;
    static constexpr GLuint kTexCoord1 = 2;
    static constexpr GLuint kQuadAlpha = 3;

private:
    struct SUniform {
        GLint location;
        GLenum type;
        GLint size;  // array length
    };
    const SUniform* find(const std::string& name) const;
    GLuint compile(GLenum stage, const std::string& text, std::string& error);
    // Takes the linked program over and reads its uniforms.
    void adopt(GLuint linked);

    const SGlApi& gl;
    GLuint program = 0;
    std::map<std::string, SUniform> uniforms;
    GLint builtinLocations[kBuiltinUniformCount] = {-1, -1, -1, -1, -1};
};

}  // namespace velmora
