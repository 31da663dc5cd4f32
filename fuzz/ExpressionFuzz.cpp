// Evaluates arbitrary bytes as an expression on the engine's variable store, then evaluates the result
// again (what a parameter with two leading dollar signs does). The first byte chooses the encoding and
// whether a local scope is active.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/CVelmoraVariables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    velmora::CVelmoraVariables store;
    store.addQuoteChar('\'');
    store.setEncoding(data[0] % 3);
    store.setInt("i", 3);
    store.setString("s", "ab");
    store.setString("h", "0x7fffffff");
    if ((data[0] & 4) != 0) {
        store.pushScope().setInt("i", -2147483647 - 1);
    }
    std::string expression(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string once = store.evaluate(expression.c_str());
    store.evaluate(once.c_str());
    return 0;
}
