// The cost of one frame's input update (keyboard, mouse buttons, joystick, wheel and the key-state machine
// over all 320 codes) with 10 keys held, and of asking every key role once: the goal is well under 2
// microseconds per frame. Run on the null device (the engine's own work) and on the SDL device (plus what
// reading SDL's event-fed key table costs).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <memory>

#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/sdl/CSdlInputDevice.h"

namespace velmora {
namespace {

const int kHeldKeys[10] = {kVkReturn, kVkSpace, kVkShift, kVkControl, kVkUp, kVkDown, kVkA, 0x42, 0x43, 0x44};
const SDL_Scancode kHeldScancodes[10] = {SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE, SDL_SCANCODE_LSHIFT,
                                         SDL_SCANCODE_LCTRL,  SDL_SCANCODE_UP,    SDL_SCANCODE_DOWN,
                                         SDL_SCANCODE_A,      SDL_SCANCODE_B,     SDL_SCANCODE_C,
                                         SDL_SCANCODE_D};

void runUpdates(benchmark::State& state, IInputDevice& device) {
    CVelmoraInput input(device, 1);
    uint32_t now = 1000;
    for (auto _ : state) {
        now += 16;
        input.update(now);
        benchmark::DoNotOptimize(input.getState(kVkReturn));
    }
    state.SetLabel("one frame's input update, 10 keys held (goal < 2000 ns)");
}

void BM_InputUpdate10KeysNullDevice(benchmark::State& state) {
    CNullInputDevice device;
    for (int key : kHeldKeys) {
        device.press(key);
    }
    runUpdates(state, device);
}

void BM_InputUpdate10KeysSdlDevice(benchmark::State& state) {
    auto device = std::make_unique<CSdlInputDevice>();
    for (SDL_Scancode scancode : kHeldScancodes) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = scancode;
        SDL_PushEvent(&e);
    }
    runUpdates(state, *device);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// The frame update's questions: every role decided, and control skip held.
void BM_AllRolesDecided(benchmark::State& state) {
    CNullInputDevice device;
    for (int key : kHeldKeys) {
        device.press(key);
    }
    CVelmoraInput input(device, 1);
    CVelmoraKeyConfig roles(input);
    uint32_t now = 1000;
    input.update(now);
    for (auto _ : state) {
        int fired = 0;
        for (int role = 0; role < kRoleCount; ++role) {
            fired += roles.isRoleDecided(role) ? 1 : 0;
        }
        fired += roles.isRoleDown(kRoleControlSkip) ? 1 : 0;
        benchmark::DoNotOptimize(fired);
    }
    state.SetLabel("the frame update's 17 role decisions and the control-skip hold");
}

BENCHMARK(BM_InputUpdate10KeysNullDevice)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_InputUpdate10KeysSdlDevice)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AllRolesDecided)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace velmora
