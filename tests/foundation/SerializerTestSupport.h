#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"

// Shared by the serializer's tests, its fuzz target and its benchmark, so it must not need GoogleTest.
namespace velmora::testing {

// Little-endian bytes of int32 values, for writing expected streams by hand.
inline std::string words(std::initializer_list<int32_t> values) {
    std::string bytes;
    for (int32_t value : values) {
        const auto u = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((u >> shift) & 0xFF));
        }
    }
    return bytes;
}

inline std::string bytesOf(const std::shared_ptr<CMemory>& block) {
    if (!block) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(block->getData()), static_cast<size_t>(block->getSize()));
}

inline std::shared_ptr<CMemory> blockOf(const std::string& bytes) { return CMemory::copyOf(bytes.data(), bytes.size()); }

// A small record with one field of each kind, all tagged.
struct SRecord : ISerializable {
    int32_t number = 0;
    std::string text;
    float ratio = 0.0f;
    bool flag = false;

    SRecord() = default;
    SRecord(int32_t n, std::string t, float r, bool f) : number(n), text(std::move(t)), ratio(r), flag(f) {}

    void serialize(CSerializer& s) const override {
        s.writeInt32(number, 1);
        s.writeString(text, 2);
        s.writeInt32(ratio, 3);
        s.writeByte(flag, 4);
    }
    void deserialize(CSerializer& s) override {
        s.readInt32(number, 1);
        s.readString(text, 2);
        s.readInt32(ratio, 3);
        s.readByte(flag, 4);
    }
    bool operator==(const SRecord& o) const {
        return number == o.number && text == o.text && ratio == o.ratio && flag == o.flag;
    }
};

// An object that writes nothing at all.
struct SEmpty : ISerializable {
    int32_t marker = -1;
    void serialize(CSerializer&) const override {}
    void deserialize(CSerializer& s) override { s.readInt32(marker, 1); }
};

// The text tween record lives in another library; the extension writes it.
struct STween {
    int32_t param = 6;
    float diff = 0.0f;
    bool operator==(const STween&) const = default;
};

class CTweenExtension : public ISerializerExtension {
public:
    bool saveValue(CSerializer& s, const std::any& value) override {
        auto tween = std::any_cast<const STween*>(&value);
        if (tween == nullptr || (*tween)->param < 0) {
            return false;  // negative params stand for a kind this extension does not know
        }
        s.writeInt32((*tween)->param, 5);
        s.writeInt32((*tween)->diff, 3);
        return true;
    }
    bool loadValue(CSerializer& s, const std::any& value) override {
        auto tween = std::any_cast<STween*>(&value);
        if (tween == nullptr) {
            return false;
        }
        s.readInt32((*tween)->param, 5);
        s.readInt32((*tween)->diff, 3);
        return true;
    }
};

}  // namespace velmora::testing
