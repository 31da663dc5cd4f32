#pragma once

#include "foundation/SystemServices.h"
#include "platform/null/CNullSystemServices.h"

namespace velmora::testing {

// Hands the process a null services object for the test (its requests to end the test's to make) and puts
// the previous one back after.
class CNullServicesScope {
public:
    CNullServicesScope() : previous(getSystemServices()) { setSystemServices(&services); }
    ~CNullServicesScope() { setSystemServices(previous); }
    CNullServicesScope(const CNullServicesScope&) = delete;
    CNullServicesScope& operator=(const CNullServicesScope&) = delete;

    CNullSystemServices services;

private:
    ISystemServices* previous;
};

}  // namespace velmora::testing
