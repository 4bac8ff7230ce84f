// svg::GLFunctions: the GL ES entry points of a GL device, resolved by name through the device's
// getProcAddress (no GL symbol is linked), and the GL enums of the folder. Only the gpu folder
// includes it; public headers never do. Pointers are set once by GLDevice::init, then read-only.
#pragma once

#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

namespace svg {

// Shared entry points (also called by surfaces, uploads, fences and framebuffer contexts).
#define QOV_GL_SHARED_FUNCTIONS(X)                                                                                     \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                                                         \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                                                               \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                                     \
    X(glBindTexture, PFNGLBINDTEXTUREPROC)                                                                             \
    X(glBufferData, PFNGLBUFFERDATAPROC)                                                                               \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                                                       \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                                         \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                                                               \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                                                                       \
    X(glFlush, PFNGLFLUSHPROC)                                                                                         \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                           \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                                                                               \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                                     \
    X(glGenTextures, PFNGLGENTEXTURESPROC)                                                                             \
    X(glGetError, PFNGLGETERRORPROC)                                                                                   \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC)                                                                             \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC)                                                                             \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                                                                               \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                                                                         \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                                                                         \
    X(glReadPixels, PFNGLREADPIXELSPROC)                                                                               \
    X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                                                                     \
    X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)                                                                       \
    X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                                                                             \
    X(glFenceSync, PFNGLFENCESYNCPROC)                                                                                 \
    X(glDeleteSync, PFNGLDELETESYNCPROC)                                                                               \
    X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC)

// Entry points only the device calls, without the timer group and the blend-extension binding.
#define QOV_GL_PRIVATE_FUNCTIONS(X)                                                                                    \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                                                           \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                                                                 \
    X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)                                                         \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                                                                         \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                                                         \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                                                         \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                                                           \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                                                         \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                                                                           \
    X(glDepthMask, PFNGLDEPTHMASKPROC)                                                                                 \
    X(glDepthRangef, PFNGLDEPTHRANGEFPROC)                                                                             \
    X(glDisable, PFNGLDISABLEPROC)                                                                                     \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                                                                               \
    X(glDrawElements, PFNGLDRAWELEMENTSPROC)                                                                           \
    X(glEnable, PFNGLENABLEPROC)                                                                                       \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                                     \
    X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)                                                                 \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                                                                 \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                                                           \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                                                   \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                                                             \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                                               \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                                                             \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                                                           \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                                                                                 \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                                                               \
    X(glVertexAttrib2f, PFNGLVERTEXATTRIB2FPROC)                                                                       \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                             \
    X(glViewport, PFNGLVIEWPORTPROC)                                                                                   \
    X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC)                                                                       \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                                                                     \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                                                               \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                                                                     \
    X(glGetUniformBlockIndex, PFNGLGETUNIFORMBLOCKINDEXPROC)                                                           \
    X(glUniformBlockBinding, PFNGLUNIFORMBLOCKBINDINGPROC)                                                             \
    X(glTexBuffer, PFNGLTEXBUFFERPROC)

// Names and types for GPU timing with query objects. The three EXT entries come from
// GL_EXT_disjoint_timer_query, while generating, deleting and the 32-bit read belong to core ES
// 3.0. The 64-bit read matters because elapsed time is in nanoseconds: 32 bits overflow after
// about 4.29 seconds. A result arrives some time after the query has ended, so it is usual to ask
// for availability first; reading the result too early makes the CPU wait for the GPU.
#define QOV_GL_TIMER_FUNCTIONS(X)                                                                                      \
    X(glDeleteQueries, PFNGLDELETEQUERIESPROC)                                                                         \
    X(glGenQueries, PFNGLGENQUERIESPROC)                                                                               \
    X(glGetQueryObjectuiv, PFNGLGETQUERYOBJECTUIVPROC)                                                                 \
    X(glBeginQueryEXT, PFNGLBEGINQUERYEXTPROC)                                                                         \
    X(glEndQueryEXT, PFNGLENDQUERYEXTPROC)                                                                             \
    X(glGetQueryObjectui64vEXT, PFNGLGETQUERYOBJECTUI64VEXTPROC)

// Members carry the names of the GL functions, so a call reads gl.glTexParameteri(...), as in
// glApplySwizzle, and goes through the pointer. The same name without the object would mean the
// prototype from the GLES header and would need a linked GL library. A new object holds null
// pointers, and calling through one is undefined behaviour, so the table must be filled before
// use. GLTextureUnitGuard keeps a reference to the table, not a copy, so the table has to outlive
// the guard. The calls also need a current GL context on the calling thread.
struct GLFunctions {
// Turns a list entry into a data member: X(glFlush, PFNGLFLUSHPROC) becomes PFNGLFLUSHPROC glFlush
// = nullptr; with its own semicolon, because the lists put no separator between entries. The type
// must be the one the GLES headers declare for that function, or a call through the pointer would
// pass its arguments wrongly. This helper is undefined again after the struct, while the list
// macros stay defined, so other code can expand the same lists with an X of its own.
#define QOV_GL_MEMBER(name, type) type name = nullptr;
    // Adding a function to one of the lists is enough to give it a member here. A name may stand
    // in one list only, since a second entry would declare the member twice and stop the build.
    // glBindFragDataLocationEXT is declared by hand and belongs to no list, so code that walks the
    // lists does not reach it and has to handle it separately. It comes from
    // GL_EXT_blend_func_extended, which a driver need not offer, and a binding made with it takes
    // effect at the next link of the program.
    QOV_GL_SHARED_FUNCTIONS(QOV_GL_MEMBER)
    QOV_GL_PRIVATE_FUNCTIONS(QOV_GL_MEMBER)
    PFNGLBINDFRAGDATALOCATIONEXTPROC glBindFragDataLocationEXT = nullptr;
    // These members exist whether or not the driver has the timer extension, so the layout of the
    // struct does not depend on the machine. Code that measures time should go by the extension
    // string before it uses the EXT pointers: eglGetProcAddress may return a non-null address for
    // a function the context does not support, so a null test alone does not prove support.
    QOV_GL_TIMER_FUNCTIONS(QOV_GL_MEMBER)
#undef QOV_GL_MEMBER
};

} // namespace svg
