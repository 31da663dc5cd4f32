#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"

namespace velmora {

// Starts and ends every test with an empty registry whose ids count from 1.
class CTweenRegistryFixture : public testing::Test {
protected:
    void SetUp() override { resetTweenRegistries(); }
    void TearDown() override { resetTweenRegistries(); }
};

// A float tween that writes "name=value" for every value and "name done" when its finish function runs
// into a shared log. The test hands the tween over (to the registry or a queue) and can still see whether
// it has been destroyed.
class CLoggedTween {
public:
    CLoggedTween(std::vector<std::string>& log, const std::string& name, float from, float to,
                 unsigned duration, unsigned delay = 0) {
        auto token = std::make_shared<int>(0);
        watch = token;
        tween = new TTween<float>(
            [&log, name, token](float v) { log.push_back(name + "=" + std::to_string(static_cast<int>(v))); },
            from, to, duration, delay);
        tween->setOnFinish([&log, name] { log.push_back(name + " done"); });
    }

    bool isDestroyed() const { return watch.expired(); }

    TTween<float>* tween = nullptr;

private:
    std::weak_ptr<int> watch;
};

using Log = std::vector<std::string>;

}  // namespace velmora
