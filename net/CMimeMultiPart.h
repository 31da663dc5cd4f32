#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class CBinaryStream;
class CMemory;

// One part of a multipart/form-data body: its header line(s) without the final line end, and either a
// text body or, for a file, the file's bytes.
class CMimeMultiPart {
public:
    CMimeMultiPart(std::string header, std::string bodyText)
        : header(std::move(header)), bodyText(std::move(bodyText)) {}
    CMimeMultiPart(std::string header, std::shared_ptr<CMemory> data)
        : header(std::move(header)), data(std::move(data)) {}
    virtual ~CMimeMultiPart() = default;

    const std::string& getHeader() const { return header; }
    const std::string& getBodyText() const { return bodyText; }
    const std::shared_ptr<CMemory>& getData() const { return data; }
    // The body as it is sent: the data when there is some, else the text.
    std::string_view getBody() const;

private:
    std::string header;
    std::string bodyText;
    std::shared_ptr<CMemory> data;
};

// The delimiter line's text ("--" and the boundary) for the parts and for further body bytes sent with them:
// the current time in seconds since 1970, made longer while a part or those bytes hold it.
std::string chooseMultipartDelimiter(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts,
                                     std::string_view more = {});
// What comes before a part's body: the delimiter, its line end, the part's header and the blank line. The
// body and "\r\n" follow, and "--" after the last part's delimiter ends the whole.
std::string multipartPartStart(const std::string& delimiter, const std::string& header);

// Writes the parts as a multipart/form-data body and returns the boundary. The boundary is the current
// time in seconds since 1970, made longer when a part happens to contain it, so that no part can end the
// body early.
std::string writeMultipart(CBinaryStream& stream, const std::vector<std::shared_ptr<CMimeMultiPart>>& parts);

}  // namespace velmora
