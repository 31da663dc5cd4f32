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
    CVelmora* engine;
};

}  // namespace velmora
