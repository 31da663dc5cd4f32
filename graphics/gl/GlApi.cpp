/*
 * Fills the entry-point table by name through the context. Loading stops at the first required
 * function the context lacks; optional functions are simply left null.
 */
#include "graphics/gl/GlApi.h"

#include "platform/IGlContext.h"

namespace velmora {

bool SGlApi::load(IGlContext& context, std::string& missing) {
    // Every name carries the "gl" prefix in the library.
#define VELMORA_GL_LOAD(type, name)                                    \
    name = reinterpret_cast<type>(context.getProcAddress("gl" #name)); \
    if (name == nullptr) {                                             \
        missing = "gl" #name;                                          \
        return true;                                                   \
    }
    // The stringizing turns each entry into its library name, for example GetString into
    // "glGetString".
    VELMORA_GL_FUNCTIONS(VELMORA_GL_LOAD)
#undef VELMORA_GL_LOAD
#define VELMORA_GL_LOAD_OPTIONAL(type, name) name = reinterpret_cast<type>(context.getProcAddress("gl" #name));
    VELMORA_GL_OPTIONAL_FUNCTIONS(VELMORA_GL_LOAD_OPTIONAL)
#undef VELMORA_GL_LOAD_OPTIONAL
    return false;
}

}  // namespace velmora
