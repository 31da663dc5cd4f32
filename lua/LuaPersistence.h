#pragma once

struct lua_State;

namespace velmora {

// The persistence module "pluto": pluto.persist(permanents, value) turns a Lua value and everything it
// reaches (tables with their metatables, Lua functions with their upvalues and environments, strings,
// numbers, booleans, userdata, sharing and cycles included) into a byte string; pluto.unpersist(permanents,
// data) builds the value again. Permanents map objects that cannot be written (native functions, library
// tables) to keys when writing, and keys back to objects when reading. A "__persist" metafield lets a
// table or userdata choose how it is written.
//
// Reading never runs code that came with the data: a function is rebuilt only on a prototype that the
// state has loaded itself (same chunk, lines and code), and a coroutine only as a chain of such functions
// each stopped at a call, the way a yield leaves one. Every count and length is checked against the bytes
// that remain before anything is made, the work of a read is bounded by the size of its data (keys that
// collide in Lua's hash tables are counted link by link), and a request to end the game stops it.
void openPersistence(lua_State* L);

// The two functions, for states that want them under other names (tests, the fuzz target).
int luaPersist(lua_State* L);
int luaUnpersist(lua_State* L);

}  // namespace velmora
