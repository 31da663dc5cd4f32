/*
 * Shows a modal OK box in its own SDL window, drawn entirely in software. show lays out the
 * message with CMessageBoxText and sizes the window from the text and the usable display area. It
 * paints text, an optional badge and the button into an ARGB buffer once, then loops, pumping
 * events and blitting that buffer whenever a redraw is flagged. Input arrives through filterEvent,
 * an SDL event filter that sets flags in an SBoxState on show's stack. The previous filter is
 * saved, chained for other windows' events, and restored before show returns, so the state never
 * outlives the call.
 */
#include "platform/sdl/CSdlMessageBox.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/WindowTypes.h"
#include "platform/posix/QuitSignals.h"
#include "platform/sdl/CMessageBoxText.h"
#include "platform/sdl/SdlWindowTitle.h"
#include "platform/sdl/X11WindowErrors.h"

namespace velmora {

namespace {

constexpr int kTextPixels = 16;
constexpr int kMargin = 20;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 30;
constexpr int kBadgeSize = 32;
constexpr int kMinTextWidth = 240;
constexpr int kMaxTextWidth = 760;
constexpr uint32_t kBackground = 0xFFF2F2F2u;
constexpr uint32_t kTextColor = 0xFF1A1A1Au;

// What the event filter learns about the box's own window.
struct SBoxState {
    // SDL window ID of the box; the filter consumes every event that carries it.
    uint32_t box = 0;
    SDL_Rect button{};
    // Atomic because the filter runs wherever SDL queues an event, while the loop in show reads
    // it.
    std::atomic<bool> closeRequested{false};
    std::atomic<bool> redraw{true};
    // Set by a left press inside the button; a click closes the box only when the release also
    // lands there.
    bool pressedOnButton = false;
    SDL_EventFilter previousFilter = nullptr;
    void* previousData = nullptr;
};

// Gives the window ID of the event types the filter cares about; any other type gives 0.
uint32_t windowOf(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_TEXTEDITING:
            return event.edit.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        default:
            return 0;
    }
}

// Only the start of input is blocked for other windows. Releases such as KEYUP, MOUSEBUTTONUP and
// FINGERUP are not listed, so what was held when the box opened is still released.
bool isNewInput(Uint32 type) {
    return type == SDL_KEYDOWN || type == SDL_TEXTINPUT || type == SDL_TEXTEDITING ||
           type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEWHEEL ||
           type == SDL_FINGERDOWN || type == SDL_FINGERMOTION;
}

bool onButton(const SBoxState& state, int x, int y) {
    const SDL_Point point{x, y};
    return SDL_PointInRect(&point, &state.button) == SDL_TRUE;
}

// Runs where SDL queues an event, before anyone watching the queue sees it.
int SDLCALL filterEvent(void* data, SDL_Event* event) {
    auto& state = *static_cast<SBoxState*>(data);
    if (windowOf(*event) == state.box) {
        switch (event->type) {
            case SDL_WINDOWEVENT:
                if (event->window.event == SDL_WINDOWEVENT_CLOSE) {
                    state.closeRequested = true;
                } else if (event->window.event == SDL_WINDOWEVENT_EXPOSED ||
                           event->window.event == SDL_WINDOWEVENT_SHOWN ||
                           event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    state.redraw = true;
                }
                break;
            case SDL_KEYDOWN:
                switch (event->key.keysym.scancode) {
                    case SDL_SCANCODE_RETURN:
                    case SDL_SCANCODE_KP_ENTER:
                    case SDL_SCANCODE_SPACE:
                    case SDL_SCANCODE_ESCAPE:
                        state.closeRequested = true;
                        break;
                    default:
                        break;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                state.pressedOnButton = event->button.button == SDL_BUTTON_LEFT &&
                                        onButton(state, event->button.x, event->button.y);
                break;
            case SDL_MOUSEBUTTONUP:
                if (event->button.button == SDL_BUTTON_LEFT && state.pressedOnButton &&
                    onButton(state, event->button.x, event->button.y)) {
                    state.closeRequested = true;
                }
                state.pressedOnButton = false;
                break;
            default:
                break;
        }
        // Every event of the box's own window is dropped once the state is updated, so the
        // caller's reader never sees it.
        return 0;
    }
    // Modal: the other windows take nothing new while the box is up.
    if (isNewInput(event->type)) {
        return 0;
    }
    // Everything else goes to the filter installed before, or passes when there was none.
    return state.previousFilter != nullptr ? state.previousFilter(state.previousData, event) : 1;
}

void fillRect(std::vector<uint32_t>& pixels, int width, const SDL_Rect& rect, uint32_t color) {
    // Height is recovered from the buffer size, and the loops clip the rectangle to 0..width and
    // 0..height, so only the overlapping part is drawn.
    const int height = static_cast<int>(pixels.size()) / width;
    for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.h, height); ++y) {
        for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.w, width); ++x) {
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = color;
        }
    }
}

// A round badge with an exclamation mark: red for errors, amber for warnings.
void drawBadge(std::vector<uint32_t>& pixels, int width, int left, int top, uint32_t color,
               CMessageBoxText& text) {
    const float radius = kBadgeSize / 2.0f;
    for (int y = 0; y < kBadgeSize; ++y) {
        for (int x = 0; x < kBadgeSize; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - radius;
            const float dy = static_cast<float>(y) + 0.5f - radius;
            // Distance inside the circle's edge, clamped to 0..1. Pixels whose centre lies more
            // than half a pixel inside the radius are filled, giving a hard-edged disc with no
            // blending.
            const float coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            if (coverage > 0.5f) {
                // No clipping here: the badge must lie wholly in the buffer, which show ensures by
                // placing it at the margin of a window whose text area is at least the badge's
                // height.
                pixels[static_cast<size_t>(top + y) * static_cast<size_t>(width) +
                       static_cast<size_t>(left + x)] = color;
            }
        }
    }
    const std::u32string mark = U"!";
    const int height = static_cast<int>(pixels.size()) / width;
    // The mark is centred horizontally, and its baseline sits half the ascent below the badge's
    // centre, less 2 pixels.
    text.draw(mark, left + (kBadgeSize - text.measure(mark)) / 2,
              top + (kBadgeSize + text.getAscent()) / 2 - 2, 0xFFFFFFFFu, pixels.data(), width, height);
}

bool present(SDL_Window* window, std::vector<uint32_t>& pixels, int width, int height) {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) {
        return true;
    }
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), width, height, 32, width * 4,
                                                             SDL_PIXELFORMAT_ARGB8888);
    if (source == nullptr) {
        return true;
    }
    // Without blending, the buffer's alpha is copied as is instead of being mixed into the window
    // surface.
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    bool failed = SDL_BlitSurface(source, nullptr, target, nullptr) != 0;
    SDL_FreeSurface(source);
    // True on any failure to get, fill or update the window's surface.
    return failed || SDL_UpdateWindowSurface(window) != 0;
}

}  // namespace

bool CSdlMessageBox::show(const std::string& message, const std::string& caption, uint32_t icon,
                          SDL_Window* parent, const std::function<void()>& takeWaitingEvents) {
    CMessageBoxText text(kTextPixels);
    if (text.isUnusable()) {
        return true;
    }
    // Falls back to 1024x768 when the usable area of display 0 cannot be read.
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(0, &usable);
    // With a 1024-pixel usable width: 1024 - 40 - 32 - 80 = 872, clamped to 760. A very narrow
    // screen still gets 240.
    const int maxTextWidth =
        std::clamp(usable.w - 2 * kMargin - kBadgeSize - 80, kMinTextWidth, kMaxTextWidth);
    std::vector<std::u32string> lines = text.layout(message, maxTextWidth);
    // Trailing empty lines are dropped, but one line always remains.
    while (lines.size() > 1 && lines.back().empty()) {
        lines.pop_back();
    }
    const bool badge = icon == kMessageBoxError || icon == kMessageBoxWarning;
    const int textLeft = kMargin + (badge ? kBadgeSize + kMargin / 2 : 0);
    // Starts at the minimum so a short message still gets a box wide enough for the button; the
    // result is capped at maxTextWidth below.
    int textWidth = kMinTextWidth;
    for (const std::u32string& line : lines) {
        textWidth = std::max(textWidth, text.measure(line));
    }
    // A text taller than the screen is cut: what is left shows on standard error too.
    const int maxLines = std::max(1, (usable.h - 3 * kMargin - kButtonHeight - 60) / text.getLineHeight());
    if (static_cast<int>(lines.size()) > maxLines) {
        lines.resize(static_cast<size_t>(maxLines));
    }
    const int width = textLeft + std::min(textWidth, maxTextWidth) + kMargin;
    const int textHeight =
        std::max(static_cast<int>(lines.size()) * text.getLineHeight(), badge ? kBadgeSize : 0);
    // Stacks margin, text (at least the badge's height), margin, button and margin.
    const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;

    SDL_Window* window = SDL_CreateWindow(sdlWindowTitle(caption), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        return true;
    }
    SBoxState state;
    state.box = SDL_GetWindowID(window);
    // The button sits in the bottom-right corner, one margin in from both edges.
    state.button = SDL_Rect{width - kMargin - kButtonWidth, height - kMargin - kButtonHeight, kButtonWidth,
                            kButtonHeight};
    if (parent != nullptr) {
        SDL_SetWindowModalFor(window, parent);
    }

    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), kBackground);
    if (badge) {
        drawBadge(pixels, width, kMargin, kMargin, icon == kMessageBoxError ? 0xFFC42B1Cu : 0xFFD08A00u,
                  text);
    }
    int baseline = kMargin + text.getAscent();
    for (const std::u32string& line : lines) {
        text.draw(line, textLeft, baseline, kTextColor, pixels.data(), width, height);
        baseline += text.getLineHeight();
    }
    // Draws a 2-pixel border: the outer fill first, then the face inset by 2 on each side.
    fillRect(pixels, width, state.button, 0xFF3B73C4u);
    fillRect(pixels, width,
             SDL_Rect{state.button.x + 2, state.button.y + 2, kButtonWidth - 4, kButtonHeight - 4},
             0xFFE6E6E6u);
    const std::u32string ok = U"OK";
    text.draw(ok, state.button.x + (kButtonWidth - text.measure(ok)) / 2,
              state.button.y + (kButtonHeight + text.getAscent()) / 2 - 2, kTextColor, pixels.data(), width,
              height);

    // Setting a filter drops what waits in SDL's queue: its reader takes it first, each time.
    takeWaitingEvents();
    SDL_GetEventFilter(&state.previousFilter, &state.previousData);
    SDL_SetEventFilter(filterEvent, &state);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    bool failed = false;
    // Nobody clicks once the process is asked to end or the display is lost, and an orderly end that waits
    // for the click stops waiting in time to finish within its bound.
    while (!state.closeRequested && !isQuitSignalPending() && !isDisplayLost() && !isOrderlyEndRunningOut()) {
        SDL_PumpEvents();
        // exchange clears the flag in one step, so an expose arriving during the blit requests
        // another one.
        if (state.redraw.exchange(false)) {
            if (present(window, pixels, width, height)) {
                failed = true;
                break;
            }
        }
        // Polls every 15 ms instead of blocking, so the quit, display-loss and deadline checks are
        // seen promptly.
        SDL_Delay(15);
    }
    // Requests on a connection that broke can only fail, some of them in Xlib itself: the box's window is
    // left to the end of the process.
    if (!isDisplayLost()) {
        // Hands the reader what the loop let through while the box's filter is still in place.
        takeWaitingEvents();
    }
    SDL_SetEventFilter(state.previousFilter, state.previousData);
    if (!isDisplayLost()) {
        SDL_DestroyWindow(window);
    }
    // Also false when the loop ended through a quit request, a lost display or the deadline before
    // any click.
    return failed;
}

}  // namespace velmora
