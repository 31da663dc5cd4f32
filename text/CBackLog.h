#pragma once

#include <cstddef>

#include "foundation/ISerializable.h"

namespace velmora {

class CVelmora;

// The message backlog. Only the seams the interpreter calls exist so far; it stores no pages yet.
class CBackLog : public ISerializable {
public:
    explicit CBackLog(CVelmora* engine) : engine(engine) {}
    ~CBackLog() override = default;

    // The saved form of the slot record. With no pages there is nothing to write: the record holds an empty
    // object, and reading one leaves the backlog empty.
    void serialize(CSerializer&) const override {}
    void deserialize(CSerializer&) override {}

    size_t getPageCount() const { return 0; }
    // Moves the open view one page back or forward; true when it ran past the newest page.
    bool scrollPage(bool up, bool down);
    // Detaches the backlog from the message layer that showed it.
    void release() {}

private:
    // The engine the service works for; its own subsystem puts it to use.
    [[maybe_unused]] CVelmora* engine;
};

}  // namespace velmora
