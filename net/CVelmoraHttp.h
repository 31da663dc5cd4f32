#pragma once

#include <map>
#include <memory>
#include <string>

#include "net/CSilenceClock.h"
#include "script/CScriptBlock.h"

namespace velmora {

class CHttpSocket;
class CVelmora;

// The request of an "httpget" or "httppost" tag. One request runs at a time: the tag starts it, the
// frame update polls it without waiting, and its end stores the status code and the body (or an error
// text) in the variables the tag names and dispatches the tag as an event. A request ends when its answer is
// in, when it fails, when the script cancels it, when the game ends, once nothing has moved for
// CSilenceClock's bound, or when it moves below that clock's floor; never for the length of a transfer that
// moves faster.
class CVelmoraHttp {
public:
    // Result codes below 0: the request could not start, sending failed, receiving or reading failed.
    enum ECode { StartFailed = -1, SendFailed = -2, ReceiveFailed = -3 };
    // The failure location of a request cut because nothing of it moved for the silence bound (the name
    // lookup included).
    static constexpr int kSilenceLocation = 550;
    // The failure location of a request cut because it moved fewer bytes than the floor in a span of the
    // silence bound.
    static constexpr int kFloorLocation = 551;

    explicit CVelmoraHttp(CVelmora* engine);
    virtual ~CVelmoraHttp();

    // Starts the tag's request. True, doing nothing at all, while a request runs.
    bool execute(const CScriptBlock& tag);
    // Whether a request is running (it has a socket).
    bool hasSocket() const { return socket != nullptr; }
    // Drops the running request without writing results.
    void dropSocket();
    // One non-blocking step of the running request; finishes it when the answer is complete or failed, when
    // nothing has moved for the silence bound, or when it moves below the floor.
    void poll();

private:
    // Ends the running request: drops the socket, sets the tag's variables and dispatches the tag.
    // location and socketError follow the message of a negative code.
    void finish(int code, const std::string& message, int location, int socketError);
    void finishWithError(int code, const char* message);
    // Builds and sends the form of "httppost" with the script's headers; true when sending failed at once.
    bool sendForm(std::map<std::string, std::string>& headers, const std::string& path);
    // Whether the tag's form sends a file ("fileN" in place of "valueN"); with pendingExchangeOnly, a file
    // whose exchange with a save server has not ended.
    bool formSendsFiles(bool pendingExchangeOnly = false) const;
    // Whether the answer goes to a file ("filename") whose exchange with a save server has not ended.
    bool replacesPendingFile() const;
    // Sends the request the tag describes (the form of "httppost", else a GET); true when it failed at once.
    bool sendRequest(std::map<std::string, std::string>& headers, const std::string& path);
    // One step of sending or of reading the answer; true when it ended the request.
    bool stepSending();
    bool stepReceiving();

    CVelmora* engine;
    std::shared_ptr<CHttpSocket> socket;
    CScriptBlock tag;
    // The running request's silence, from its start.
    CSilenceClock silence;
    // A form that sends files waits for the saves made before it (one of them may be a file it sends), and a
    // request whose answer replaces a file for that file's exchange with a save server, frame by frame: its
    // headers and path until then.
    bool waitingForSaves = false;
    std::map<std::string, std::string> formHeaders;
    std::string formPath;
};

}  // namespace velmora
