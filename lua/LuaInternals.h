#pragma once

// Lua's internal headers. The persistence module and the breakpoints work on function prototypes,
// closures, upvalues and the collector's list of objects, which the public interface does not show; Lua
// is compiled by our build (as C++) for this reason.
#include <lapi.h>
#include <ldo.h>
#include <lfunc.h>
#include <lgc.h>
#include <lmem.h>
#include <lobject.h>
#include <lopcodes.h>
#include <lstate.h>
#include <lstring.h>
#include <ltable.h>
#include <lua.h>

namespace velmora {

// Keeps the collector from running steps for its lifetime (also when a Lua error unwinds it), so that
// objects stay where they are while code walks them or builds them half way.
class CGcPause {
public:
    explicit CGcPause(lua_State* L) : g(G(L)), threshold(g->GCthreshold) { g->GCthreshold = MAX_LUMEM; }
    ~CGcPause() { g->GCthreshold = threshold; }
    CGcPause(const CGcPause&) = delete;
    CGcPause& operator=(const CGcPause&) = delete;

private:
    global_State* g;
    lu_mem threshold;
};

// Calls visit(GCObject*) for every collectable object of the state that the collector has not found dead,
// newest first (the collector prepends new objects to its list). Strings and open upvalues live in other
// lists and are not visited. The visitor may push values: the collector waits until the walk ends.
template <class F>
void forEachLiveObject(lua_State* L, F&& visit) {
    CGcPause pause(L);
    global_State* g = G(L);
    for (GCObject* o = g->rootgc; o != nullptr; o = o->gch.next) {
        if (!isdead(g, o)) {
            visit(o);
        }
    }
}

}  // namespace velmora
