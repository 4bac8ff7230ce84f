// Entry-point doubles of the gpu tests, handed out by the headless device's hook: each counts
// its calls, records what the tests look at and forwards to the driver, unless a fake answer
// is set. State is process-wide (plain function pointers cannot carry any): reset() before use.
#pragma once

#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/testing/HeadlessGLDevice.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace svg::gputest {

// Stands between a GL device and its driver by replacing entry points while they are resolved.
// hook() gets each name with the driver's pointer, stores that pointer in the matching real...
// member and returns the double, which then counts, records or fakes and forwards through the
// stored pointer. Everything is static, so all devices of the process share one set of fakes,
// records and driver pointers. A test calls reset(), sets its fakes, creates the device and reads
// the records afterwards.
struct GLHooks {
    // Fake answers; negative or empty: the driver's.
    inline static int major = -1, minor = -1, units = -1, timerBits = -1;
    // Whole extension names, without spaces, that getString removes from the GL_EXTENSIONS answer.
    inline static std::vector<std::string> droppedExtensions;
    // Compared in hook(), so it must be set before the device resolves its entry points; later
    // changes have no effect on pointers already handed out.
    inline static std::string missing; // an entry point that does not resolve
    // The number of getError calls still to be answered with errorCode; the driver's own error
    // state is not read meanwhile.
    inline static int pendingErrors = 0;
    inline static GLenum errorCode = GL_INVALID_ENUM;
    // Counted down per GL_COMPILE_STATUS query, so asking twice about one shader uses up two.
    inline static int failCompiles = 0; // the next n compiles report failure
    inline static GLenum framebufferStatus = 0; // answered by glCheckFramebufferStatus when not 0
    inline static bool failFenceSync = false;

    // Records.
    inline static std::map<std::string, int> calls;
    // Sizes of uploads to GL_ARRAY_BUFFER only; other targets are forwarded unrecorded.
    inline static std::vector<GLsizeiptr> bufferSubDataSizes;
    inline static std::vector<GLsizei> drawArraysCounts;
    inline static std::vector<std::pair<float, float>> viewports; // glVertexAttrib2f values
    inline static std::map<GLint, std::string> uniformNames;      // location -> name, last program
    inline static std::map<std::string, GLint> samplerUnits;      // name -> unit
    // Holds only GL_TEXTURE_WRAP_S settings, in call order.
    inline static std::vector<std::pair<GLenum, GLint>> texParameters;

    // The driver's entry points, null until hook() has seen their names. A double must not be
    // called before that, as it forwards through its pointer.
    inline static PFNGLGETINTEGERVPROC realGetIntegerv = nullptr;
    inline static PFNGLGETSTRINGPROC realGetString = nullptr;
    inline static PFNGLGETERRORPROC realGetError = nullptr;
    inline static PFNGLLINKPROGRAMPROC realLinkProgram = nullptr;
    inline static PFNGLGENQUERIESPROC realGenQueries = nullptr;
    inline static PFNGLBUFFERSUBDATAPROC realBufferSubData = nullptr;
    inline static PFNGLDRAWARRAYSPROC realDrawArrays = nullptr;
    inline static PFNGLVERTEXATTRIB2FPROC realVertexAttrib2f = nullptr;
    inline static PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
    inline static PFNGLUNIFORM1IPROC realUniform1i = nullptr;
    inline static PFNGLUSEPROGRAMPROC realUseProgram = nullptr;
    inline static PFNGLGETSHADERIVPROC realGetShaderiv = nullptr;
    inline static PFNGLTEXPARAMETERIPROC realTexParameteri = nullptr;
    inline static PFNGLGETQUERYIVEXTPROC realGetQueryiv = nullptr;
    inline static PFNGLTEXSUBIMAGE2DPROC realTexSubImage2D = nullptr;
    inline static PFNGLCHECKFRAMEBUFFERSTATUSPROC realCheckFramebufferStatus = nullptr;
    inline static PFNGLDELETETEXTURESPROC realDeleteTextures = nullptr;
    inline static PFNGLFENCESYNCPROC realFenceSync = nullptr;
    // Texture names in the order they were passed for deletion, one entry per name even when a
    // call deletes several.
    inline static std::vector<GLuint> deletedTextures;
    // Backing store for the string getString returns. It has to outlive the call because the
    // caller only gets a pointer into it.
    inline static std::string extensions;

    // Clears fakes and records but leaves the real... pointers alone: a device that is still alive
    // goes on calling the doubles, and they would forward to null.
    static void reset()
    {
        // -1 and not 0 switches these off, since 0 is an answer a test may want to fake, for
        // example no timer bits.
        major = minor = units = timerBits = -1;
        droppedExtensions.clear();
        missing.clear();
        pendingErrors = 0;
        errorCode = GL_INVALID_ENUM;
        failCompiles = 0;
        framebufferStatus = 0;
        failFenceSync = false;
        calls.clear();
        bufferSubDataSizes.clear();
        drawArraysCounts.clear();
        viewports.clear();
        uniformNames.clear();
        samplerUnits.clear();
        texParameters.clear();
        deletedTextures.clear();
    }

    static void GL_APIENTRY texSubImage2D(GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f,
                                          GLenum type, const void* p)
    {
        ++calls["glTexSubImage2D"];
        realTexSubImage2D(t, l, x, y, w, h, f, type, p);
    }
    static GLenum GL_APIENTRY checkFramebufferStatus(GLenum t)
    {
        // The driver is asked even when a fake status is set; only the answer is replaced.
        const GLenum real = realCheckFramebufferStatus(t);
        return framebufferStatus ? framebufferStatus : real;
    }
    static void GL_APIENTRY deleteTextures(GLsizei n, const GLuint* t)
    {
        // The names are copied before the call, while the caller's array holds n of them.
        deletedTextures.insert(deletedTextures.end(), t, t + n);
        realDeleteTextures(n, t);
    }
    static GLsync GL_APIENTRY fenceSync(GLenum c, GLbitfield f)
    {
        // A faked failure does not reach the driver, so no sync object is created that nobody
        // could delete.
        return failFenceSync ? nullptr : realFenceSync(c, f);
    }

    static void GL_APIENTRY getIntegerv(GLenum p, GLint* v)
    {
        // Counts every query, faked or forwarded, so a test can tell whether state is read back
        // from GL.
        ++calls["glGetIntegerv"];
        if (p == GL_MAJOR_VERSION && major >= 0)
            *v = major;
        else if (p == GL_MINOR_VERSION && minor >= 0)
            *v = minor;
        else if (p == GL_MAX_TEXTURE_IMAGE_UNITS && units >= 0)
            *v = units;
        else
            realGetIntegerv(p, v);
    }
    static const GLubyte* GL_APIENTRY getString(GLenum name)
    {
        // Other strings, and a null answer from the driver, pass through unchanged.
        const GLubyte* s = realGetString(name);
        if (name != GL_EXTENSIONS || droppedExtensions.empty() || !s)
            return s;
        // A space at each end lets the search for " name " match whole names only, including the
        // first and the last in the list.
        extensions = " " + std::string(reinterpret_cast<const char*>(s)) + " ";
        for (const auto& e : droppedExtensions) {
            const size_t at = extensions.find(" " + e + " ");
            // Erases the leading space and the name but keeps the space behind it as separator.
            // Dropping GL_A from " GL_A GL_AB " removes 5 characters and leaves " GL_AB ".
            if (at != std::string::npos)
                extensions.erase(at, e.size() + 1);
        }
        // The pointer holds until the next query that rebuilds the string.
        return reinterpret_cast<const GLubyte*>(extensions.c_str());
    }
    static GLenum GL_APIENTRY getError()
    {
        if (pendingErrors > 0) {
            // The countdown lets a loop that reads errors until GL_NO_ERROR come to an end.
            --pendingErrors;
            return errorCode;
        }
        return realGetError();
    }
    static void GL_APIENTRY linkProgram(GLuint p)
    {
        ++calls["glLinkProgram"];
        realLinkProgram(p);
    }
    static void GL_APIENTRY genQueries(GLsizei n, GLuint* q)
    {
        // Counts calls, not the n query objects each of them creates.
        ++calls["glGenQueries"];
        realGenQueries(n, q);
    }
    static void GL_APIENTRY getQueryiv(GLenum t, GLenum p, GLint* v)
    {
        // Once a fake is set it answers every target and parameter, not just the counter bits.
        if (timerBits >= 0)
            *v = timerBits;
        else
            realGetQueryiv(t, p, v);
    }
    static void GL_APIENTRY bufferSubData(GLenum t, GLintptr o, GLsizeiptr s, const void* d)
    {
        // Uploads to other targets are kept out, so that the list shows vertex data alone.
        if (t == GL_ARRAY_BUFFER)
            bufferSubDataSizes.push_back(s);
        realBufferSubData(t, o, s, d);
    }
    static void GL_APIENTRY drawArrays(GLenum m, GLint f, GLsizei c)
    {
        drawArraysCounts.push_back(c);
        realDrawArrays(m, f, c);
    }
    static void GL_APIENTRY vertexAttrib2f(GLuint i, GLfloat x, GLfloat y)
    {
        // Recorded for every attribute index; the index itself is not kept.
        viewports.emplace_back(x, y);
        realVertexAttrib2f(i, x, y);
    }
    static GLint GL_APIENTRY getUniformLocation(GLuint p, const GLchar* name)
    {
        const GLint l = realGetUniformLocation(p, name);
        // A name the program does not have comes back as -1 and is filed under that key too.
        // Locations are per program, so a later program's lookups replace earlier names with the
        // same number.
        uniformNames[l] = name;
        return l;
    }
    static void GL_APIENTRY uniform1i(GLint l, GLint v)
    {
        // The unit is filed under the name that was looked up for this location, so
        // getUniformLocation has to run first; other locations are only forwarded.
        if (uniformNames.count(l))
            samplerUnits[uniformNames[l]] = v;
        realUniform1i(l, v);
    }
    static void GL_APIENTRY useProgram(GLuint p)
    {
        ++calls["glUseProgram"];
        realUseProgram(p);
    }
    static void GL_APIENTRY getShaderiv(GLuint s, GLenum p, GLint* v)
    {
        // The driver answers first and the status is overwritten afterwards, so the shader itself
        // may well have compiled. Other parameters, such as the log length, keep their real values
        // and do not use up a failure.
        realGetShaderiv(s, p, v);
        if (p == GL_COMPILE_STATUS && failCompiles > 0) {
            --failCompiles;
            *v = 0;
        }
    }
    static void GL_APIENTRY texParameteri(GLenum t, GLenum p, GLint v)
    {
        // Other parameters are forwarded without a record.
        if (p == GL_TEXTURE_WRAP_S)
            texParameters.emplace_back(p, v);
        realTexParameteri(t, p, v);
    }

    // Returns what the device should use as entry point: null for the missing one, a double for a
    // listed name, the driver's own pointer for the rest.
    static void* hook(const char* name, void* real)
    {
        const std::string n = name;
        if (n == missing)
            return nullptr;
// The cast to decltype(store) lets one macro serve every signature. A new double needs its
// function, its real... pointer and a line below; without that line it is never called.
#define QOV_HOOK(glName, fn, store)                                                                                    \
    if (n == glName) {                                                                                                 \
        store = reinterpret_cast<decltype(store)>(real);                                                               \
        return reinterpret_cast<void*>(&fn);                                                                           \
    }
        QOV_HOOK("glGetIntegerv", getIntegerv, realGetIntegerv)
        QOV_HOOK("glGetString", getString, realGetString)
        QOV_HOOK("glGetError", getError, realGetError)
        QOV_HOOK("glLinkProgram", linkProgram, realLinkProgram)
        QOV_HOOK("glGenQueries", genQueries, realGenQueries)
        QOV_HOOK("glGetQueryivEXT", getQueryiv, realGetQueryiv)
        QOV_HOOK("glBufferSubData", bufferSubData, realBufferSubData)
        QOV_HOOK("glDrawArrays", drawArrays, realDrawArrays)
        QOV_HOOK("glVertexAttrib2f", vertexAttrib2f, realVertexAttrib2f)
        QOV_HOOK("glGetUniformLocation", getUniformLocation, realGetUniformLocation)
        QOV_HOOK("glUniform1i", uniform1i, realUniform1i)
        QOV_HOOK("glUseProgram", useProgram, realUseProgram)
        QOV_HOOK("glGetShaderiv", getShaderiv, realGetShaderiv)
        QOV_HOOK("glTexParameteri", texParameteri, realTexParameteri)
        QOV_HOOK("glTexSubImage2D", texSubImage2D, realTexSubImage2D)
        QOV_HOOK("glCheckFramebufferStatus", checkFramebufferStatus, realCheckFramebufferStatus)
        QOV_HOOK("glDeleteTextures", deleteTextures, realDeleteTextures)
        QOV_HOOK("glFenceSync", fenceSync, realFenceSync)
#undef QOV_HOOK
        return real;
    }
};

} // namespace svg::gputest
