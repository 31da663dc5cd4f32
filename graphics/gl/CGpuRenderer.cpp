/*
 * Drives the OpenGL side of the stage: initialize makes the context, loads the API, sets the
 * vertex layout and builds the first pass; beginScene makes the context current, frees names
 * queued by other threads and rereads the drawable size; present composes any recorded frame and
 * swaps. Passes are built lazily, from the disk cache when it holds them, and compileShader adds
 * named effects that useShader puts ahead of them. When the context cannot be made current,
 * loseContext drops every GL name without GL calls.
 */
#include "graphics/gl/CGpuRenderer.h"

#include <cstdio>
#include <cstring>

#include "graphics/gl/CGpuLayer.h"
#include "graphics/gl/CGpuSurface.h"
#include "platform/CacheFolder.h"
#include "platform/IGlContext.h"
#include "platform/IWindow.h"

namespace velmora {

namespace {

// What a compiler that says nothing about its failure gets reported as.
const char kSilentCompileFailure[] = "Shader compile failed. But, no error message.";

// Texture units of the layer effect's samplers; a named effect's own textures follow them.
constexpr int kUnitBack = 0;
constexpr int kUnitFore = 1;
constexpr int kUnitMask = 2;

}  // namespace

// Without a user cache folder nothing is kept on disk; setProgramCacheFolder can still choose one
// before initialize.
CGpuRenderer::CGpuRenderer(std::unique_ptr<IGlContext> context) : context(std::move(context)) {
    const std::string cache = getUserCacheFolder();
    if (!cache.empty()) {
        programCacheFolder = cache + "/velmora/shaders";
    }
}

CGpuRenderer::~CGpuRenderer() {
    releaseAll();
}

bool CGpuRenderer::makeCurrent() {
    return context == nullptr || context->makeCurrent();
}

void CGpuRenderer::releaseAll() {
    openBatches = 0;
    // GL objects are deleted only while the context can be made current, so the programs in passes
    // and namedEffects are destroyed with it current; otherwise loseContext just forgets them.
    if (ready && !context->makeCurrent()) {
        passes.clear();
        namedEffects.clear();
        releasePending();
        gl.DeleteBuffers(1, &vertexBuffer);
        gl.DeleteVertexArrays(1, &vertexArray);
    }
    loseContext();
    if (context != nullptr) {
        context->destroy();
    }
}

void CGpuRenderer::loseContext() {
    // The kept frame image goes with the context (its names are dropped with the pending ones below).
    for (std::shared_ptr<CGpuSurface>* image : {&drawCache, &frameImage}) {
        if (*image != nullptr) {
            (*image)->releaseTextures();
            image->reset();
        }
    }
    cachedDraws = 0;
    frameImageValid = false;
    recording = false;
    openBatches = 0;
    screenDraws.clear();
    lastScreenDraws.clear();
    // abandon first, so that clearing the lists below makes no GL call on a context that is gone.
    for (auto& program : passes) {
        if (program != nullptr) {
            program->abandon();
        }
    }
    for (auto& entry : namedEffects) {
        entry.second->abandon();
    }
    passes.clear();
    namedEffects.clear();
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pendingTextures.clear();
        pendingFramebuffers.clear();
    }
    vertexBuffer = 0;
    vertexArray = 0;
    programInUse = 0;
    currentShader.clear();
    renderTarget = nullptr;
    targetSurface = nullptr;
    ready = false;
}

// Called from any thread, hence the mutex; names of zero are skipped, so a surface can pass all
// three whatever it holds.
void CGpuRenderer::releaseLater(GLuint texture, GLuint backTexture, GLuint framebuffer) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    for (GLuint name : {texture, backTexture}) {
        if (name != 0) {
            pendingTextures.push_back(name);
        }
    }
    if (framebuffer != 0) {
        pendingFramebuffers.push_back(framebuffer);
    }
}

void CGpuRenderer::releasePending() {
    std::vector<GLuint> textures;
    std::vector<GLuint> framebuffers;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        // The lists are taken under the lock and deleted outside it, so another thread's
        // releaseLater never waits on GL.
        textures.swap(pendingTextures);
        framebuffers.swap(pendingFramebuffers);
    }
    if (!framebuffers.empty()) {
        gl.DeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
    }
    if (!textures.empty()) {
        gl.DeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    }
}

// True on failure. A minimized window can report a 0 by 0 drawable, so it is restored and asked
// once more; the size changes only when both sides are at least 1.
bool CGpuRenderer::readDrawableSize() {
    int drawableWidth = 0, drawableHeight = 0;
    context->getDrawableSize(drawableWidth, drawableHeight);
    if ((drawableWidth < 1 || drawableHeight < 1) && window != nullptr && window->isMinimized()) {
        window->restore();
        context->getDrawableSize(drawableWidth, drawableHeight);
    }
    if (drawableWidth < 1 || drawableHeight < 1) {
        return true;
    }
    width = drawableWidth;
    height = drawableHeight;
    return false;
}

bool CGpuRenderer::initialize(IWindow* newWindow) {
    releaseAll();
    window = newWindow;
    // Each failure returns true; context->create also answers true on failure.
    if (window == nullptr || context == nullptr || context->create(*window)) {
        return true;
    }
    std::string missing;
    // gl.load fills missing with what the driver lacks and answers true on failure; the context is
    // then destroyed.
    if (gl.load(*context, missing)) {
        std::fprintf(stderr, "velmora: OpenGL lacks %s\n", missing.c_str());
        context->destroy();
        return true;
    }
    GLint major = 0, minor = 0;
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    // 3.3 is the least version taken: 3.2 fails on the minor check, 4.0 passes on the major one.
    if (major < 3 || (major == 3 && minor < 3) || readDrawableSize()) {
        context->destroy();
        return true;
    }
    // ready is set before any GL object is made, so the failure path below through releaseAll
    // deletes them.
    ready = true;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    // Alignment 1 lets rows of any width, such as 3-byte RGB rows of odd width, move without
    // padding.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);

    gl.GenVertexArrays(1, &vertexArray);
    gl.BindVertexArray(vertexArray);
    gl.GenBuffers(1, &vertexBuffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof(vertices), nullptr, GL_STREAM_DRAW);
    const auto stride = static_cast<GLsizei>(sizeof(SVertex));
    gl.VertexAttribPointer(CGlProgram::kPosition, 4, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(offsetof(SVertex, x)));
    gl.VertexAttribPointer(CGlProgram::kTexCoord0, 2, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(offsetof(SVertex, u0)));
    gl.VertexAttribPointer(CGlProgram::kTexCoord1, 2, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(offsetof(SVertex, u1)));
    gl.VertexAttribPointer(CGlProgram::kQuadAlpha, 1, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(offsetof(SVertex, alpha)));
    for (GLuint attribute :
         {CGlProgram::kPosition, CGlProgram::kTexCoord0, CGlProgram::kTexCoord1, CGlProgram::kQuadAlpha}) {
        gl.EnableVertexAttribArray(attribute);
    }
    for (SVertex& vertex : vertices) {
        // Defaults: z and rhw at 1, texture coordinates at 0 and the per-quad alpha at 1, so a
        // quad drawn outside a batch is not faded.
        vertex = SVertex{0, 0, 1.0f, 1.0f, 0, 0, 0, 0, 1.0f};
    }

    // The passes are built when a layer first needs one; the first is built now, so that a driver that
    // cannot compile the effect sends the stage to the software renderer.
    passes.clear();
    passes.resize(kLayerEffectPasses);
    programCache = std::make_unique<CGlProgramCache>(gl, programCacheFolder);
    passesFromCache = 0;
    // Failure tears everything down again, so ready is false and the caller sees true.
    if (buildPass(0) == nullptr) {
        releaseAll();
        return true;
    }
    context->setSwapInterval(1);
    bindCurrentTarget();
    return false;
}

bool CGpuRenderer::changeMode(IWindow* newWindow, ESurfaceType type, bool) {
    // Windowed and full-screen windows share one drawable here; only the size can change.
    if (type != kSurfaceAlpha8 && type != kSurfaceRgb && type != kSurfaceArgb) {
        return true;
    }
    if (!ready || newWindow == nullptr) {
        return true;
    }
    flushBatches();
    window = newWindow;
    if (readDrawableSize()) {
        return true;
    }
    bindCurrentTarget();
    return false;
}

bool CGpuRenderer::beginScene() {
    if (!ready) {
        return false;
    }
    // makeCurrent answers true on failure: the context is taken as lost, and every later frame
    // returns at once because ready is now false.
    if (makeCurrent()) {
        loseContext();
        return false;
    }
    flushBatches();
    drawCalls = 0;
    // The next frame of releaseLater: names queued by surfaces dropped since the last frame are
    // deleted here, with the context current.
    releasePending();
    const int oldWidth = width;
    const int oldHeight = height;
    // resized is false when the drawable cannot be read, which keeps the old size; 800 by 600
    // becoming 1024 by 768 gives true.
    const bool resized = !readDrawableSize() && (width != oldWidth || height != oldHeight);
    currentShader.clear();
    bindCurrentTarget();
    // With deferred composition, draws onto the screen are recorded from here until present.
    if (deferred) {
        recording = true;
        screenClear = false;
        screenDraws.clear();
    }
    return resized;
}

void CGpuRenderer::present() {
    if (recording) {
        recording = false;
        if (ready) {
            composeScreen();
        }
    }
    flushBatches();
    if (ready) {
        context->swapBuffers();
    }
}

void CGpuRenderer::clear() {
    if (!ready) {
        return;
    }
    // A clear of the screen while recording is only noted in screenClear; a clear of an offscreen
    // target runs at once.
    if (recording && targetSurface == nullptr) {
        screenClear = true;
        return;
    }
    flushBatches();
    if (targetSurface != nullptr) {
        targetSurface->noteDrawnInto();
    }
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

void CGpuRenderer::bindCurrentTarget() {
    if (!ready) {
        return;
    }
    if (targetSurface != nullptr) {
        gl.BindFramebuffer(GL_FRAMEBUFFER, targetSurface->getFramebuffer());
        gl.Viewport(0, 0, targetSurface->getWidth(), targetSurface->getHeight());
    } else {
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.Viewport(0, 0, width, height);
    }
}

void CGpuRenderer::setRenderTarget(ISurface* surface) {
    flushBatches();
    if (surface == nullptr) {
        renderTarget = nullptr;
        targetSurface = nullptr;
    } else {
        auto* gpuSurface = dynamic_cast<CGpuSurface*>(surface);
        // Anything else is ignored and the current target stays, though the queues were already
        // drawn.
        if (gpuSurface == nullptr || !gpuSurface->isRenderTarget() || gpuSurface->getFramebuffer() == 0) {
            return;  // only render targets of this renderer can be drawn into
        }
        renderTarget = surface;
        targetSurface = gpuSurface;
    }
    bindCurrentTarget();
}

void CGpuRenderer::captureScreen(std::shared_ptr<ISurface> target) {
    // create answers true on failure; the target is made the size of the drawable.
    if (!ready || target == nullptr || target->create(width, height, kSurfaceRgb, 0)) {
        return;
    }
    if (recording) {
        // Asked for in the middle of a frame: what is recorded so far is drawn now, the rest of the frame
        // at once.
        recording = false;
        composeScreen();
    }
    flushBatches();
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.ReadBuffer(GL_BACK);
    gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    bindCurrentTarget();
    target->lock();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* line = target->getLine(y);
        if (line == nullptr) {
            return;
        }
        // The framebuffer's rows run bottom-up.
        std::memcpy(line, rows.data() + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes);
    }
}

std::shared_ptr<ISurface> CGpuRenderer::createSurface() {
    return std::make_shared<CGpuSurface>(shared_from_this());
}

std::shared_ptr<ILayer> CGpuRenderer::createLayer() {
    return std::make_shared<CGpuLayer>(shared_from_this());
}

std::string CGpuRenderer::compileShader(const std::string& name, const std::string& text) {
    if (!ready || makeCurrent()) {
        // A compile without GL or a current context is reported like a silent compiler failure.
        return kSilentCompileFailure;
    }
    std::string vertexStage, fragmentStage;
    splitEffectFile(text, vertexStage, fragmentStage);
    auto program = std::make_unique<CGlProgram>(gl);
    std::string error = program->build(vertexStage, fragmentStage);
    if (!error.empty() || program->getId() == 0) {
        return error.empty() ? std::string(kSilentCompileFailure) : error;
    }
    useProgram(*program);
    // Sampler units are set once here, with the program in use; they stay with the program.
    program->setInt("textureBack", kUnitBack);
    program->setInt("textureFore", kUnitFore);
    program->setInt("textureMask", kUnitMask);
    // A name already present has its old program replaced and destroyed.
    namedEffects[name] = std::move(program);
    programInUse = 0;  // the replaced program may have been the one in use
    // Layers kept in the images may have used the replaced effect.
    cachedDraws = 0;
    frameImageValid = false;
    return std::string();
}

void CGpuRenderer::useShader(const std::string& name) {
    // An empty name selects the built-in effect; an unknown one is ignored and the current choice
    // stays.
    if (name == currentShader || (!name.empty() && namedEffects.count(name) == 0)) {
        return;
    }
    currentShader = name;
}

void CGpuRenderer::restoreDefaultShader() {
    currentShader.clear();
}

const CGlProgram* CGpuRenderer::buildPass(int pass) {
    if (pass < 0 || pass >= static_cast<int>(passes.size())) {
        return nullptr;
    }
    // Passes are built on first use and kept; a slot left empty by a failed build is tried again
    // on the next call, printing the error again.
    std::unique_ptr<CGlProgram>& slot = passes[static_cast<size_t>(pass)];
    if (slot != nullptr) {
        return slot.get();
    }
    auto program = std::make_unique<CGlProgram>(gl);
    const std::string vertexStage = layerEffectVertexStage();
    const std::string fragmentStage = layerEffectFragmentStage(pass);
    // A cached binary the driver refuses leaves program as it was, so it is built from source here
    // and the new binary replaces the file.
    if (programCache != nullptr && programCache->load(*program, vertexStage, fragmentStage)) {
        ++passesFromCache;
    } else {
        std::string error = program->build(vertexStage, fragmentStage);
        if (!error.empty()) {
            std::fprintf(stderr, "velmora: the layer effect's pass %d does not compile: %s\n", pass,
                         error.c_str());
            return nullptr;
        }
        if (programCache != nullptr) {
            programCache->store(*program, vertexStage, fragmentStage);
        }
    }
    useProgram(*program);
    program->setInt("textureBack", kUnitBack);
    program->setInt("textureFore", kUnitFore);
    program->setInt("textureMask", kUnitMask);
    slot = std::move(program);
    return slot.get();
}

// The named effect wins whatever the pass; if its name no longer maps to one, the pass of the
// built-in effect is used.
const CGlProgram* CGpuRenderer::currentProgram(int pass) {
    if (!currentShader.empty()) {
        auto found = namedEffects.find(currentShader);
        if (found != namedEffects.end()) {
            return found->second.get();
        }
    }
    return buildPass(pass);
}

void CGpuRenderer::useProgram(const CGlProgram& program) {
    // programInUse mirrors GL's current program, so a repeated use costs no GL call; code that
    // changes programs elsewhere must reset it to 0.
    if (programInUse != program.getId()) {
        gl.UseProgram(program.getId());
        programInUse = program.getId();
    }
}

void CGpuRenderer::bindTexture(int unit, GLuint texture) {
    gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    gl.BindTexture(GL_TEXTURE_2D, texture);
}

void CGpuRenderer::finish() {
    // Queued quads are drawn first, so that Finish also waits for them.
    flushBatches();
    if (ready) {
        gl.Finish();
    }
}

}  // namespace velmora
