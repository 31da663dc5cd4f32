// Whether message boxes are shown: the switch that turns them off says what it means, so "0" leaves them on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sdl/CSdlWindowSystem.h"

namespace velmora {
namespace {

// Sets an environment variable for the scope (none: unset), and puts back what was there.
class CEnvironmentScope {
public:
    CEnvironmentScope(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* was = std::getenv(name)) {
            previous = was;
        }
        set(value);
    }
    ~CEnvironmentScope() { set(previous); }
    CEnvironmentScope(const CEnvironmentScope&) = delete;
    CEnvironmentScope& operator=(const CEnvironmentScope&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value.has_value()) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    const char* name;
    std::optional<std::string> previous;
};

TEST(MessageBoxSwitch, ZeroLeavesTheBoxesOn) {
    // A driver with a display: only the switch decides.
    const CEnvironmentScope driver("SDL_VIDEODRIVER", "x11");
    const struct {
        std::optional<std::string> value;
        bool shown;
    } cases[] = {{std::nullopt, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const CEnvironmentScope off("VELMORA_NO_MESSAGE_BOXES", c.value);
        EXPECT_EQ(canShowMessageBoxes(), c.shown);
    }
}

}  // namespace
}  // namespace velmora
