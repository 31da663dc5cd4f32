#pragma once

#include <cstdint>

namespace velmora {

// The record stream of the persistence module: no header, 32-bit little-endian ints, 64-bit IEEE doubles.
// Every value is a record: int 0 and a reference number (0 for nil), or int 1, a new reference number,
// a type and the body.
enum EPersistType : int32_t {
    kPersistBoolean = 1,
    kPersistLightUserdata = 2,
    kPersistNumber = 3,
    kPersistString = 4,
    kPersistTable = 5,
    kPersistFunction = 6,
    kPersistUserdata = 7,
    kPersistThread = 8,
    kPersistProto = 9,
    kPersistUpvalue = 10,
    kPersistPermanent = 101,
};

// How deep values may nest, in writing and reading alike, before the call fails instead of running out
// of stack.
constexpr int kPersistMaxDepth = 1000;

}  // namespace velmora
