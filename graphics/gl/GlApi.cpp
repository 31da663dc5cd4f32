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
    VELMORA_GL_FUNCTIONS(VELMORA_GL_LOAD)
#undef VELMORA_GL_LOAD
    return false;
}

}  // namespace velmora
