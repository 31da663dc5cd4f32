/*
 * Checks the multipart body that writeMultipart puts into a CBinaryStream and the boundary it
 * returns. The boundary is the decimal current time, made longer when a part's bytes already
 * contain its delimiter. Each part is written as "--boundary", CRLF, its header line, a blank
 * line, then its data and a CRLF. The body ends with "--boundary--" and a CRLF, which is also the
 * whole body when there are no parts.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "foundation/CBinaryStream.h"
#include "foundation/CMemory.h"
#include "net/CMimeMultiPart.h"

namespace velmora {
namespace {

// Turns everything written to the stream into a string for comparison; a null flattened block
// reads as an empty string.
std::string written(CBinaryStream& stream) {
    auto block = stream.flatten();
    return block != nullptr
               ? std::string(reinterpret_cast<char*>(block->getData()), static_cast<size_t>(block->getSize()))
               : std::string();
}

TEST(CMimeMultiPart, PartsAreWrittenBetweenTimeBoundaries) {
    // Holds a zero byte and 0xFF, so the expected text shows that binary data is copied byte for
    // byte rather than treated as a C string.
    const std::string bytes("\x00\x01\xFF", 3);
    std::vector<std::shared_ptr<CMimeMultiPart>> parts{
        std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"mode\"", "up"),
        std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"file\"; filename=\"a.dat\"",
                                         CMemory::copyOf(bytes.data(), bytes.size())),
    };
    // The time is read on both sides of the call, because the boundary may come from any second in
    // between.
    const long long before = std::time(nullptr);
    CBinaryStream stream;
    const std::string boundary = writeMultipart(stream, parts);
    const long long after = std::time(nullptr);
    const long long stamp = std::stoll(boundary);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Checks that the boundary is only the number, with no padding and no suffix, in this plain
    // case.
    EXPECT_EQ(boundary, std::to_string(stamp));
    const std::string d = "--" + boundary;
    EXPECT_EQ(written(stream),
              d + "\r\nContent-Disposition: form-data; name=\"mode\"\r\n\r\nup\r\n" + d +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.dat\"\r\n\r\n" + bytes +
                  "\r\n" + d + "--\r\n");
}

// A part that holds the delimiter would end the body early; the boundary then grows until none does.
TEST(CMimeMultiPart, ABoundaryThatAPartContainsIsMadeLonger) {
    const long long now = std::time(nullptr);
    std::string body;
    // Fills the body with the delimiter for every second from now-1 to now+5, so a plain time
    // boundary cannot be used while the test runs.
    for (long long t = now - 1; t <= now + 5; ++t) {
        body += "\r\n--" + std::to_string(t) + "\r\n";
    }
    std::vector<std::shared_ptr<CMimeMultiPart>> parts{std::make_shared<CMimeMultiPart>("H: 1", body)};
    CBinaryStream stream;
    const std::string boundary = writeMultipart(stream, parts);
    // Checks only that the returned boundary's delimiter is absent from the body, not what was
    // added to make it longer.
    EXPECT_EQ(body.find("--" + boundary), std::string::npos);
    EXPECT_EQ(written(stream), "--" + boundary + "\r\nH: 1\r\n\r\n" + body + "\r\n--" + boundary + "--\r\n");
}

TEST(CMimeMultiPart, NoPartsGiveOnlyTheClosingDelimiter) {
    CBinaryStream stream;
    const std::string boundary = writeMultipart(stream, {});
    EXPECT_EQ(written(stream), "--" + boundary + "--\r\n");
}

}  // namespace
}  // namespace velmora
