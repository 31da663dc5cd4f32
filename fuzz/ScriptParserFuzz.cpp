// Parses arbitrary bytes as a script. The first byte chooses the encoding and whether "tag.ini" exists;
// the parse must end, stay inside the text, and leave every jump and label inside the block list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Numbers.h"
#include "script/CVelmoraParser.h"

using velmora::CIni;
using velmora::CVelmoraParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int encoding = data[0] % 3;
    const bool withTagIni = (data[0] & 4) != 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::shared_ptr<const CIni> tagIni;
    if (withTagIni) {
        auto ini = CIni::create();
        ini->parse("[bg]\n0=file\n1=time\n[&scpsupport]\n0=mode\n1=command\n2=char\n");
        tagIni = ini;
    }
    CVelmoraParser parser(tagIni);
    parser.setEncoding(encoding);
    size_t logged = 0;
    parser.setWarningSink([&logged](const std::string&) { ++logged; });
    parser.setText(text.c_str());
    parser.parse();

    const auto count = static_cast<long>(parser.blocks.size());
    for (const auto& block : parser.blocks) {
        auto it = block.params.find(velmora::kJumpIndexParam);
        if (it != block.params.end()) {
            long target = velmora::atoi32(it->second.c_str());
            if (target < 0 || target > count) {
                std::abort();
            }
        }
    }
    for (const auto& [name, index] : parser.labels) {
        if (index < 0 || index > count) {
            std::abort();
        }
    }
    if (logged != parser.warnings.size()) {
        std::abort();
    }
    return 0;
}
