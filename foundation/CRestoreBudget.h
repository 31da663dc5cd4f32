#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora {

// What one restore of a slot may make that the game's own files do not already hold. Each list of a slot
// has its own bound, at what a game's script could have made; this budget is what holds them together, so
// that a slot filling every list to its bound (big layers, whole sounds, message layers full of text with
// reveal tweens, scripts) still restores in seconds and in a few hundred megabytes. The makers charge it
// where they make a thing, whatever tag or restore step asked for it; past it nothing more is made, the
// rest of the slot is dropped and the restore logs one line naming the budget.
//
// The limits, side by side:
// - memory: kMaxRestoreBytes of surfaces made or filled (colour layers, edits, pictures and animation
//   frames decoded for the restore), sound buffers, movie decoders' frames, characters laid out and their
//   reveal tweens (at kCharacterBytes each) and scripts parsed (at kScriptByteCost times their bytes);
// - pixel work: kMaxRestorePixels pixels that layer edits ("lyedit") work over again.
// The record a restore reads is paid for while it is held, and the variables and texts kept from it at
// their bytes and their places in the store (CSerializer::setChargesRestore).
class CRestoreBudget {
public:
    // The largest scene a real game restores: some 25 full-screen 1080p layers (8.3 MB each), a looping
    // whole sound (64 MiB at most), a few message layers of a page each and the scripts of its call stack,
    // about 300 MB; most games stay far below (a 720p layer is 3.7 MB). 384 MiB keeps room above that.
    static constexpr int64_t kMaxRestoreBytes = int64_t{384} << 20;
    // What a character laid out, or one reveal tween of it, takes (measured: some 300 bytes a tween with its
    // character, about 200 a character alone).
    static constexpr int64_t kCharacterBytes = 256;
    // A parsed script holds its blocks, their names and parameters: several times its source bytes.
    static constexpr int64_t kScriptByteCost = 8;
    // Each edit is redone over its layer's whole image (every frame of an animation): some 250 edits of a
    // full-screen 1080p layer.
    static constexpr int64_t kMaxRestorePixels = int64_t{1} << 29;

    static constexpr const char* kMemorySpent =
        "セーブデータの復元に使えるメモリーを超えました（%zu MiB まで）。残りは復元しません。";
    static constexpr const char* kPixelsSpent =
        "セーブデータのピクセル操作が多すぎます（%zu メガピクセルまで）。残りは復元しません。";

    enum EKind { Memory, Pixels };

    // Makes this budget the one the makers charge, on every thread, until it goes. Restores do not nest;
    // a budget made while another is active leaves that one in charge.
    CRestoreBudget();
    ~CRestoreBudget();
    CRestoreBudget(const CRestoreBudget&) = delete;
    CRestoreBudget& operator=(const CRestoreBudget&) = delete;

    // Charges amount of kind to the restore under way; without one, nothing happens (false). True when it
    // would pass the limit: nothing is charged, and the budget is spent (every later charge is refused).
    static bool charge(EKind kind, int64_t amount);
    // Charges what the game needs to go on at all (the scripts of the slot's saved positions, which play
    // would load as well): it is made whatever the budget says; past the limit the budget is spent, so the
    // rest of the slot is dropped.
    static void chargeAnyway(EKind kind, int64_t amount);
    // Whether a restore is under way and its budget is spent: a maker refused for it says nothing, as the
    // restore tells it once.
    static bool spentNow();
    // Whether the restore under way has told the message before; the first asking for a message is told no,
    // and the restore remembers it. Without a restore, always false. A limit that a slot meets item after
    // item (thousands of movies past their limit) is told once per restore.
    static bool toldBefore(const char* message);

    bool isSpent() const { return spent.load() != kNone; }
    // The logged message and its value for the limit that was passed (nullptr when none).
    const char* spentMessage() const;
    size_t spentLimit() const;

    // Tests: other limits.
    void setLimit(EKind kind, int64_t limit) { limits[kind] = limit; }
    int64_t getUsed(EKind kind) const { return used[kind].load(); }

private:
    static constexpr int kNone = -1;
    bool take(EKind kind, int64_t amount);
    void takeAnyway(EKind kind, int64_t amount);

    int64_t limits[2] = {kMaxRestoreBytes, kMaxRestorePixels};
    std::atomic<int64_t> used[2] = {0, 0};
    std::atomic<int> spent{kNone};
    bool installed = false;
    // The messages told during the restore (see toldBefore): some tens at most.
    std::mutex toldMutex;
    std::vector<const char*> told;
};

}  // namespace velmora
