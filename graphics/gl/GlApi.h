/*
 * Declares the table of OpenGL entry points the renderer calls. Two X-macro lists name every
 * function by its pointer type from glcorearb.h and its name without the "gl" prefix. The same
 * lists expand here into struct members and in GlApi.cpp into load steps, so adding a function
 * takes one new list line. glcorearb.h provides the pointer types and constants, while the
 * functions themselves come from the context at run time.
 */
#pragma once

#include <GL/glcorearb.h>

#include <string>

namespace velmora {

// A forward declaration is enough because load takes the context only by reference.
class IGlContext;

// The OpenGL 3.3 core functions the renderer uses, as entry points loaded through the context. Nothing
// links a GL library: a machine without GL simply fails to load them.
#define VELMORA_GL_FUNCTIONS(X)                                  \
    X(PFNGLGETSTRINGPROC, GetString)                             \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                         \
    X(PFNGLGETERRORPROC, GetError)                               \
    X(PFNGLVIEWPORTPROC, Viewport)                               \
    X(PFNGLCLEARCOLORPROC, ClearColor)                           \
    X(PFNGLCLEARPROC, Clear)                                     \
    X(PFNGLENABLEPROC, Enable)                                   \
    X(PFNGLDISABLEPROC, Disable)                                 \
    X(PFNGLSCISSORPROC, Scissor)                                 \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                             \
    X(PFNGLFINISHPROC, Finish)                                   \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                         \
    X(PFNGLREADPIXELSPROC, ReadPixels)                           \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                           \
    X(PFNGLGENTEXTURESPROC, GenTextures)                         \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                   \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                         \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                     \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                           \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                     \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                     \
    X(PFNGLTEXPARAMETERIVPROC, TexParameteriv)                   \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)             \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                 \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)           \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                 \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)   \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)           \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                 \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                           \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                     \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                           \
    X(PFNGLBUFFERDATAPROC, BufferData)                           \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                           \
    X(PFNGLCREATESHADERPROC, CreateShader)                       \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                       \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                     \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                         \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)               \
    X(PFNGLDELETESHADERPROC, DeleteShader)                       \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                     \
    X(PFNGLATTACHSHADERPROC, AttachShader)                       \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)           \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                         \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)             \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                     \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)           \
    X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform)               \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                             \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                             \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                             \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                             \
    X(PFNGLUNIFORM1FVPROC, Uniform1fv)                           \
    X(PFNGLUNIFORM2FVPROC, Uniform2fv)                           \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv)                           \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                           \
    X(PFNGLUNIFORM1IVPROC, Uniform1iv)                           \
    X(PFNGLUNIFORMMATRIX2FVPROC, UniformMatrix2fv)               \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv)               \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)

// Entry points the renderer can do without (null when the context lacks them).
#define VELMORA_GL_OPTIONAL_FUNCTIONS(X)                 \
    X(PFNGLGETPROGRAMBINARYPROC, GetProgramBinary)       \
    X(PFNGLPROGRAMBINARYPROC, ProgramBinary)             \
    X(PFNGLPROGRAMPARAMETERIPROC, ProgramParameteri)

// A default-constructed table has every pointer null, and it is only usable after load returns
// false. Callers hold it by reference and call through it, as in gl.Clear(GL_COLOR_BUFFER_BIT).
struct SGlApi {
// Each list entry becomes one pointer member set to null. For example, X(PFNGLCLEARPROC, Clear)
// yields a member of type PFNGLCLEARPROC named Clear.
#define VELMORA_GL_MEMBER(type, name) type name = nullptr;
    // Required members come first and optional ones after, each in list order, the same order load
    // fills them. The macro is undefined right away so the name stays free for other expansions.
    VELMORA_GL_FUNCTIONS(VELMORA_GL_MEMBER)
    VELMORA_GL_OPTIONAL_FUNCTIONS(VELMORA_GL_MEMBER)
#undef VELMORA_GL_MEMBER

    // Loads every entry point through the current context. True on failure; missing then names the first
    // function the context did not offer.
    bool load(IGlContext& context, std::string& missing);
};

}  // namespace velmora
