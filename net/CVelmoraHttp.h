#pragma once

#include <map>
#include <memory>
#include <string>

#include "net/CExchangeClock.h"
#include "script/CScriptBlock.h"

namespace velmora {

class CHttpSocket;
class CVelmora;

// The request of an "httpget" or "httppost" tag. One request runs at a time: the tag starts it, the
// frame update polls it without waiting, and its end stores the status code and the body (or an error
// text) in the variables the tag names and dispatches the tag as an event.
class CVelmoraHttp {
public:
    // Result codes below 0: the request could not start, sending failed, receiving or reading failed.
    enum ECode { StartFailed = -1, SendFailed = -2, ReceiveFailed = -3 };
    // The failure location of a request that passed its time bound (the whole exchange, the name lookup
    // included, as the save server's has).
    static constexpr int kTimedOutLocation = 550;

    explicit CVelmoraHttp(CVelmora* engine);
    virtual ~CVelmoraHttp();

    // Starts the tag's request. True, doing nothing at all, while a request runs.
    bool execute(const CScriptBlock& tag);
    // Whether a request is running (it has a socket).
    bool hasSocket() const { return socket != nullptr; }
    // Drops the running request without writing results.
    void dropSocket();
    // One non-blocking step of the running request; finishes it when the answer is complete or failed, or
    // when it has run for its bound.
    void poll();
    // Tests: another bound in place of CExchangeClock::kMaxExchangeMilliseconds.
    void setExchangeLimit(uint32_t milliseconds) { exchangeLimit = milliseconds; }

private:
    // Ends the running request: drops the socket, sets the tag's variables and dispatches the tag.
    // location and socketError follow the message of a negative code.
    void finish(int code, const std::string& message, int location, int socketError);
    void finishWithError(int code, const char* message);
    // Builds and sends the form of "httppost" with the script's headers; true when sending failed at once.
    bool sendForm(std::map<std::string, std::string>& headers, const std::string& path);

    CVelmora* engine;
    std::shared_ptr<CHttpSocket> socket;
    CScriptBlock tag;
    uint32_t exchangeLimit = CExchangeClock::kMaxExchangeMilliseconds;
    // The running request's bound, set as it starts.
    CExchangeClock clock;
};

}  // namespace velmora
