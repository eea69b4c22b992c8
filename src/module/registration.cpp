// The registration tables, in the order start-up registers them.
#include "module/registration.h"

#include "binding/generation_script.h"
#include "binding/regenerate_script.h"
#include "binding/nav_script.h"
#include "binding/node_links_script.h"
#include "binding/jobs_script.h"
#include "binding/path_script.h"
#include "binding/route_script.h"
#include "binding/persistence_script.h"
#include "binding/territory_script.h"

// The function is a template argument, not a run-time value, so every entry points at its own
// GuardedCall instantiation and an exception is turned into a script error before it can reach the
// host.
#define QM_METHOD(name, function) \
    { name, &GuardedCall<function> }

namespace {

// SetMethods copies these into the table that becomes the global "nav"; the numeric constants are
// added to the same table afterwards, so a name used in both would end up as the number.
const ScriptMethod kNavLibraryList[] = {
    QM_METHOD("Create", NavLib_Create),
    QM_METHOD("Poll", NavLib_Poll),
};

// These names are the keys scripts look up through the Nav metatable's __index, so renaming one
// breaks the scripts that call it.
const ScriptMethod kNavMethodList[] = {
    QM_METHOD("GetNodeByID", NavMethod_GetNodeByID),
    QM_METHOD("GetNodes", NavMethod_GetNodes),
    QM_METHOD("GetNearestNodes", NavMethod_GetNearestNodes),
    QM_METHOD("GetNodeTotal", NavMethod_GetNodeTotal),
    QM_METHOD("AddWalkableSeed", NavMethod_AddWalkableSeed),
    QM_METHOD("ClearWalkableSeeds", NavMethod_ClearWalkableSeeds),
    QM_METHOD("SetupMaxDistance", NavMethod_SetupMaxDistance),
    QM_METHOD("Generate", NavMethod_Generate),
    QM_METHOD("FullGeneration", NavMethod_FullGeneration),
    QM_METHOD("IsGenerated", NavMethod_IsGenerated),
    QM_METHOD("Regenerate", NavMethod_Regenerate),
    QM_METHOD("RegenerateNow", NavMethod_RegenerateNow),
    QM_METHOD("SetMaxDrop", NavMethod_SetMaxDrop),
    QM_METHOD("GetMaxDrop", NavMethod_GetMaxDrop),
    QM_METHOD("SetMaxJump", NavMethod_SetMaxJump),
    QM_METHOD("GetMaxJump", NavMethod_GetMaxJump),
    QM_METHOD("FindPath", NavMethod_FindPath),
    QM_METHOD("FindPathHull", NavMethod_FindPathHull),
    QM_METHOD("FindRoute", NavMethod_FindRoute),
    QM_METHOD("GetHeuristic", NavMethod_GetHeuristic),
    QM_METHOD("GetStart", NavMethod_GetStart),
    QM_METHOD("GetEnd", NavMethod_GetEnd),
    QM_METHOD("SetHeuristic", NavMethod_SetHeuristic),
    QM_METHOD("SetStart", NavMethod_SetStart),
    QM_METHOD("SetEnd", NavMethod_SetEnd),
    QM_METHOD("GetNode", NavMethod_GetNode),
    QM_METHOD("GetClosestNode", NavMethod_GetClosestNode),
    QM_METHOD("Save", NavMethod_Save),
    QM_METHOD("Load", NavMethod_Load),
    QM_METHOD("Flood", NavMethod_Flood),
    QM_METHOD("GetTerritory", NavMethod_GetTerritory),
    QM_METHOD("GetDiagonal", NavMethod_GetDiagonal),
    QM_METHOD("SetDiagonal", NavMethod_SetDiagonal),
    QM_METHOD("GetGridSize", NavMethod_GetGridSize),
    QM_METHOD("SetGridSize", NavMethod_SetGridSize),
    QM_METHOD("GetMask", NavMethod_GetMask),
    QM_METHOD("SetMask", NavMethod_SetMask),
    QM_METHOD("CreateNode", NavMethod_CreateNode),
    QM_METHOD("RemoveNode", NavMethod_RemoveNode),
};

// __eq and __tostring are left out because this list fills the __index table, while metamethods
// must sit on the metatable itself.
const ScriptMethod kNodeMethodList[] = {
    QM_METHOD("GetID", NodeMethod_GetID),
    QM_METHOD("GetPos", NodeMethod_GetPos),
    QM_METHOD("GetNormal", NodeMethod_GetNormal),
    QM_METHOD("GetConnections", NodeMethod_GetConnections),
    QM_METHOD("GetScoreF", NodeMethod_GetScoreF),
    QM_METHOD("GetScoreG", NodeMethod_GetScoreG),
    QM_METHOD("IsConnected", NodeMethod_IsConnected),
    QM_METHOD("IsDisabled", NodeMethod_IsDisabled),
    QM_METHOD("SetDisabled", NodeMethod_SetDisabled),
    QM_METHOD("SetNormal", NodeMethod_SetNormal),
    QM_METHOD("SetPos", NodeMethod_SetPos),
    QM_METHOD("ConnectTo", NodeMethod_ConnectTo),
    QM_METHOD("RemoveConnection", NodeMethod_RemoveConnection),
    QM_METHOD("AddLink", NodeMethod_AddLink),
    QM_METHOD("RemoveLink", NodeMethod_RemoveLink),
    QM_METHOD("GetLinks", NodeMethod_GetLinks),
};

// Taking the array by reference keeps its length in the type, so the count follows the list when
// entries are added: kNavLibraryList has two entries and gives {list, 2}.
template <std::size_t N>
constexpr MethodTable TableOf(const ScriptMethod (&list)[N]) {
    // Only the pointer is stored, so the list must outlive the table; the lists above have static
    // storage.
    return {list, N};
}

}  // namespace

// The extern declarations in registration.h give these constants external linkage; without that
// include they would be private to this file.
const MethodTable kNavLibraryTable = TableOf(kNavLibraryList);
const MethodTable kNavMethodTable = TableOf(kNavMethodList);
const MethodTable kNodeMethodTable = TableOf(kNodeMethodList);
const NativeFunction kNodeEqualFunction = &GuardedCall<NodeMeta_Eq>;
const NativeFunction kNavToStringFunction = &GuardedCall<NavMeta_ToString>;
const NativeFunction kNodeToStringFunction = &GuardedCall<NodeMeta_ToString>;
// The same instantiation as the "Poll" entry. The tick hook is handed it directly, so a script
// that replaces nav.Poll does not change what the hook runs.
const NativeFunction kPollFunction = &GuardedCall<NavLib_Poll>;
