#pragma once

#include <lauxlib.h>
#include <lua.h>

namespace velmora {

// How a bound method meets Lua: whether it takes its one argument (any Lua value, nil when missing) and
// whether it gives back one value (nil when the method pushes nothing).
enum class ELuaShape {
    Getter,    // no argument, one result
    Function,  // one argument, one result
    Setter,    // one argument, no result
    Action,    // no argument, no result
};

// Binds a C++ class to Lua as a global class table: objects are full userdata holding a pointer that Lua
// does not own, whose metatable gives the methods (called with the colon syntax) and a fixed text for
// tostring. Calling the class table makes an object bound to nothing, whose methods raise an error.
//
// A method is int T::method(lua_State*), followed by T::afterCall(lua_State*), which may raise a Lua error
// to stop the calling code: its argument, if its shape takes one, is at stack index 2 (nil
// when the call gave none), and it returns how many values it pushed. As with Lua's own functions, values
// past those the method takes are ignored: they stay above its argument, where a method whose meaning a
// further value would change can see it.
template <class T>
class TLuaClass {
public:
    using Method = int (T::*)(lua_State* L);

    TLuaClass(lua_State* L, const char* name, const char* text) : L(L), name(name) {
        luaL_newmetatable(L, name);
        lua_pushstring(L, text);
        lua_pushcclosure(L, &describe, 1);
        lua_setfield(L, -2, "__tostring");
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, "__index");
        // The class table: its own metatable makes it callable as a constructor.
        lua_newtable(L);
        lua_pushvalue(L, -3);
        lua_pushcclosure(L, &construct, 1);
        lua_setfield(L, -2, "__call");
        lua_setmetatable(L, -2);
        lua_setglobal(L, name);
        lua_pop(L, 1);
    }

    template <ELuaShape Shape, Method M>
    TLuaClass& def(const char* method) {
        luaL_getmetatable(L, name);
        lua_getfield(L, -1, "__index");
        lua_pushvalue(L, -2);
        lua_pushstring(L, name);
        lua_pushcclosure(L, &thunk<Shape, M>, 2);
        lua_setfield(L, -2, method);
        lua_pop(L, 2);
        return *this;
    }

    // Pushes an object for an instance the caller keeps alive.
    static void push(lua_State* L, const char* name, T* object) {
        *static_cast<T**>(lua_newuserdata(L, sizeof(T*))) = object;
        luaL_getmetatable(L, name);
        lua_setmetatable(L, -2);
    }

private:
    static int describe(lua_State* L) {
        lua_pushvalue(L, lua_upvalueindex(1));
        return 1;
    }

    static int construct(lua_State* L) {
        *static_cast<T**>(lua_newuserdata(L, sizeof(T*))) = nullptr;
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_setmetatable(L, -2);
        return 1;
    }

    // The object at index 1, checked by its metatable (upvalue 1); upvalue 2 is the class name.
    static T* self(lua_State* L) {
        T** slot = static_cast<T**>(lua_touserdata(L, 1));
        bool ours = slot != nullptr && lua_getmetatable(L, 1) && lua_rawequal(L, -1, lua_upvalueindex(1));
        if (!ours) {
            luaL_typerror(L, 1, lua_tostring(L, lua_upvalueindex(2)));
        }
        lua_pop(L, 1);
        if (*slot == nullptr) {
            luaL_error(L, "this %s object belongs to no engine", lua_tostring(L, lua_upvalueindex(2)));
        }
        return *slot;
    }

    template <ELuaShape Shape, Method M>
    static int thunk(lua_State* L) {
        T* object = self(L);
        constexpr bool takesArgument = Shape == ELuaShape::Function || Shape == ELuaShape::Setter;
        if (lua_gettop(L) < 2 && takesArgument) {
            lua_settop(L, 2);
        }
        const int pushed = (object->*M)(L);
        // The object may stop the Lua code as the call returns (with a Lua error).
        object->afterCall(L);
        if constexpr (Shape == ELuaShape::Getter || Shape == ELuaShape::Function) {
            if (pushed == 0) {
                lua_pushnil(L);
            }
            return 1;
        } else {
            return 0;
        }
    }

    lua_State* L;
    const char* name;
};

}  // namespace velmora
