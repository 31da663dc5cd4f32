#pragma once

namespace velmora {

class CSerializer;

// Every persisted object. serialize writes the object's fields under tags of its own choosing; deserialize
// reads them back with the same tags, and a field whose tag is absent keeps the value it had.
class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void serialize(CSerializer& serializer) const = 0;
    virtual void deserialize(CSerializer& serializer) = 0;
    // Reads the same fields as deserialize and keeps nothing of them: what a list does with an entry past
    // its bound. By default deserialize, into an object the caller then drops; an object whose reading
    // keeps something beyond itself (interned names) reads past without it.
    virtual void readPast(CSerializer& serializer) { deserialize(serializer); }
};

}  // namespace velmora
