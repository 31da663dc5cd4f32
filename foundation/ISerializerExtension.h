#pragma once

#include <any>
#include <memory>
#include <vector>

namespace velmora {

class CSerializer;

// A plug-in of the serializer for element types that foundation does not know. The serializer offers each
// element of an extension list, inside the element's nested object, to the registered extensions in
// registration order until one reports it handled. saveValue receives a std::any holding a `const T*` to
// the element being written, loadValue one holding a `T*` to the element being filled.
class ISerializerExtension {
public:
    virtual ~ISerializerExtension() = default;
    virtual bool saveValue(CSerializer& serializer, const std::any& value) = 0;
    virtual bool loadValue(CSerializer& serializer, const std::any& value) = 0;
};

// The process-wide registry. An extension is registered once per type: registering another object of a
// type already present changes nothing and returns true (the save data object that registers its
// extension may be built more than once in a process).
bool registerSerializerExtension(std::shared_ptr<ISerializerExtension> extension);
// The registered extensions in registration order.
std::vector<std::shared_ptr<ISerializerExtension>> getSerializerExtensions();
// Empties the registry (tests).
void resetSerializerExtensions();

}  // namespace velmora
