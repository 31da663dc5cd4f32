#pragma once

namespace velmora {

class CVelmora;

// The request of "httpget"/"httppost". The HTTP client is not built yet: no request ever runs.
class CVelmoraHttp {
public:
    explicit CVelmoraHttp(CVelmora* engine) : engine(engine) {}
    virtual ~CVelmoraHttp() = default;

    // Whether a request is running (it has a socket).
    bool hasSocket() const { return false; }
    // Drops the running request without writing results.
    void dropSocket() {}
    // One non-blocking step of the running request; finishes it when the answer is complete or failed.
    void poll() {}

private:
    // The engine the service works for; its own subsystem puts it to use.
    [[maybe_unused]] CVelmora* engine;
};

}  // namespace velmora
