/*
 * Owns one GL program object and a name-keyed table of its uniforms. build compiles both stages,
 * binds the fixed attribute locations and links; loadBinary restores a linked program from bytes
 * that getBinary read back, which build allows by asking the driver to keep binaries retrievable.
 * Either path hands the new program to adopt, which deletes the old one and caches the location,
 * type and array size of each active uniform that has a location, plus the builtin locations. The
 * setters look names up in that cache, so they reflect only the last adopted program.
 */
#include "graphics/gl/CGlProgram.h"

#include <algorithm>

namespace velmora {

CGlProgram::~CGlProgram() {
    if (program != 0) {
        gl.DeleteProgram(program);
    }
}

// Returns the shader name, or 0 with error set and the shader deleted.
GLuint CGlProgram::compile(GLenum stage, const std::string& text, std::string& error) {
    GLuint shader = gl.CreateShader(stage);
    const GLchar* source = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    gl.ShaderSource(shader, 1, &source, &length);
    gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) {
        return shader;
    }
    GLint logLength = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // At least one byte, so log.data() points at a buffer even when the driver reports no log; the
    // reported length counts the terminator, so a length of 12 keeps 11 characters after the trim.
    std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
    gl.GetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    error = (stage == GL_VERTEX_SHADER ? "vertex stage: " : "fragment stage: ") + log;
    gl.DeleteShader(shader);
    return 0;
}

// Returns an empty string on success, else the stage's or the link log; on any failure the program
// held before stays in place.
std::string CGlProgram::build(const std::string& vertexStage, const std::string& fragmentStage) {
    std::string error;
    GLuint vertex = compile(GL_VERTEX_SHADER, vertexStage, error);
    if (vertex == 0) {
        return error;
    }
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentStage, error);
    if (fragment == 0) {
        gl.DeleteShader(vertex);
        return error;
    }
    GLuint linked = gl.CreateProgram();
    gl.AttachShader(linked, vertex);
    gl.AttachShader(linked, fragment);
    // Attribute locations take effect only at link time, so they are bound before LinkProgram.
    gl.BindAttribLocation(linked, kPosition, "position");
    gl.BindAttribLocation(linked, kTexCoord0, "texCoord0");
    gl.BindAttribLocation(linked, kTexCoord1, "texCoord1");
    gl.BindAttribLocation(linked, kQuadAlpha, "quadAlpha");
    // The entry point may be missing (null); the hint must precede linking for getBinary to find a
    // binary later.
    if (gl.ProgramParameteri != nullptr) {
        gl.ProgramParameteri(linked, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    }
    gl.LinkProgram(linked);
    // Attached shaders are only flagged for deletion here and are freed with the program.
    gl.DeleteShader(vertex);
    gl.DeleteShader(fragment);
    GLint ok = GL_FALSE;
    gl.GetProgramiv(linked, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint logLength = 0;
        gl.GetProgramiv(linked, GL_INFO_LOG_LENGTH, &logLength);
        std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
        gl.GetProgramInfoLog(linked, static_cast<GLsizei>(log.size()), nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
        gl.DeleteProgram(linked);
        return "link: " + log;
    }
    adopt(linked);
    return std::string();
}

bool CGlProgram::loadBinary(GLenum format, const std::vector<char>& binary) {
    if (gl.ProgramBinary == nullptr || binary.empty()) {
        return false;
    }
    GLuint linked = gl.CreateProgram();
    gl.ProgramBinary(linked, format, binary.data(), static_cast<GLsizei>(binary.size()));
    GLint ok = GL_FALSE;
    gl.GetProgramiv(linked, GL_LINK_STATUS, &ok);
    // A binary the driver rejects fails the link status, is deleted, and leaves the held program
    // untouched.
    if (ok != GL_TRUE) {
        gl.DeleteProgram(linked);
        return false;
    }
    adopt(linked);
    return true;
}

bool CGlProgram::getBinary(GLenum& format, std::vector<char>& binary) const {
    if (gl.GetProgramBinary == nullptr || program == 0) {
        return false;
    }
    GLint length = 0;
    gl.GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) {
        return false;
    }
    binary.resize(static_cast<size_t>(length));
    GLsizei written = 0;
    gl.GetProgramBinary(program, length, &written, &format, binary.data());
    // The driver may write fewer bytes than it announced, so the vector is cut to what was
    // written.
    binary.resize(static_cast<size_t>(std::max(written, 0)));
    return !binary.empty();
}

// Deletes any previous program first, then rebuilds the uniform table from scratch so no stale
// location survives.
void CGlProgram::adopt(GLuint linked) {
    if (program != 0) {
        gl.DeleteProgram(program);
    }
    program = linked;
    uniforms.clear();
    GLint count = 0;
    gl.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        // A name longer than 255 characters comes back cut; its location lookup then fails and the
        // uniform is left out.
        GLchar name[256];
        GLsizei nameLength = 0;
        GLint size = 0;
        GLenum type = 0;
        gl.GetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), &nameLength, &size, &type, name);
        std::string key(name, static_cast<size_t>(nameLength));
        // Arrays are reported as "name[0]"; scripts name them without the index.
        if (key.size() > 3 && key.compare(key.size() - 3, 3, "[0]") == 0) {
            key.resize(key.size() - 3);
        }
        GLint location = gl.GetUniformLocation(program, name);
        // Active uniforms without a location, such as members of uniform blocks, give -1 and are
        // skipped.
        if (location >= 0) {
            uniforms[key] = SUniform{location, type, size};
        }
    }
    static const char* const kBuiltinNames[kBuiltinUniformCount] = {
        "alpha", "maskTransitionVague", "maskTransitionStep", "colorMultiply", "screenToClip"};
    // A builtin the program does not use gets -1.
    for (int i = 0; i < kBuiltinUniformCount; ++i) {
        const SUniform* found = find(kBuiltinNames[i]);
        builtinLocations[i] = found != nullptr ? found->location : -1;
    }
}

const CGlProgram::SUniform* CGlProgram::find(const std::string& name) const {
    auto found = uniforms.find(name);
    return found != uniforms.end() ? &found->second : nullptr;
}

// Like the other setters, this ignores unknown names and writes to the program currently in use,
// so this one must be bound first.
void CGlProgram::setInt(const std::string& name, int value) const {
    if (const SUniform* u = find(name)) {
        gl.Uniform1i(u->location, value);
    }
}

void CGlProgram::setFloat(const std::string& name, float value) const {
    if (const SUniform* u = find(name)) {
        gl.Uniform1f(u->location, value);
    }
}

void CGlProgram::setVec3(const std::string& name, float x, float y, float z) const {
    if (const SUniform* u = find(name)) {
        gl.Uniform3f(u->location, x, y, z);
    }
}

void CGlProgram::setVec4(const std::string& name, float x, float y, float z, float w) const {
    if (const SUniform* u = find(name)) {
        gl.Uniform4f(u->location, x, y, z, w);
    }
}

bool CGlProgram::isSampler(const std::string& name) const {
    const SUniform* u = find(name);
    // Only 2D samplers count; other sampler types give false.
    return u != nullptr && u->type == GL_SAMPLER_2D;
}

void CGlProgram::setFloats(const std::string& name, const std::vector<float>& values) const {
    const SUniform* u = find(name);
    if (u == nullptr || values.empty()) {
        return;
    }
    int components = 0;
    switch (u->type) {
        case GL_FLOAT:
            components = 1;
            break;
        case GL_FLOAT_VEC2:
            components = 2;
            break;
        case GL_FLOAT_VEC3:
            components = 3;
            break;
        case GL_FLOAT_VEC4:
            components = 4;
            break;
        case GL_FLOAT_MAT2:
            components = 4;
            break;
        case GL_FLOAT_MAT3:
            components = 9;
            break;
        case GL_FLOAT_MAT4:
            components = 16;
            break;
        case GL_INT:
            components = 1;
            break;
        // Samplers, integer vectors, booleans and other types are not set.
        default:
            return;
    }
    // Whole elements only, capped at the array size: a vec3 array of 4 given 10 floats sets 3
    // elements and drops the last float; given 20 floats it sets 4.
    const GLsizei count =
        std::min(static_cast<GLsizei>(values.size() / components), static_cast<GLsizei>(u->size));
    if (count <= 0) {
        return;
    }
    const GLfloat* data = values.data();
    switch (u->type) {
        case GL_FLOAT:
            gl.Uniform1fv(u->location, count, data);
            break;
        case GL_FLOAT_VEC2:
            gl.Uniform2fv(u->location, count, data);
            break;
        case GL_FLOAT_VEC3:
            gl.Uniform3fv(u->location, count, data);
            break;
        case GL_FLOAT_VEC4:
            gl.Uniform4fv(u->location, count, data);
            break;
        case GL_FLOAT_MAT2:
            // GL_FALSE: the floats are taken column by column, as GL stores matrices.
            gl.UniformMatrix2fv(u->location, count, GL_FALSE, data);
            break;
        case GL_FLOAT_MAT3:
            gl.UniformMatrix3fv(u->location, count, GL_FALSE, data);
            break;
        case GL_FLOAT_MAT4:
            gl.UniformMatrix4fv(u->location, count, GL_FALSE, data);
            break;
        case GL_INT: {
            // Each float is truncated toward zero into an int, so 2.9 becomes 2.
            std::vector<GLint> whole(values.begin(), values.begin() + count);
            gl.Uniform1iv(u->location, count, whole.data());
            break;
        }
        default:
            break;
    }
}

}  // namespace velmora
