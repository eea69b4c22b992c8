// A real script state of the stand-in with the module's nav library and
// method tables registered as start-up registers them, for unit tests that
// call the module's script functions from Lua.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "binding/nav_script.h"
#include "module/registration.h"
#include "script/bridge.h"
#include "script/host_libs.h"
#include "script/lua_host.h"

struct Entry {
    const char* name;
    NativeFunction function;
};

class ScriptStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        L_ = luaL_newstate();
        host_ = new qmhost::LuaScriptHost(L_, {});
        context_.scriptHost = host_;
        context_.moduleDir = ".";
        context_.scriptDir = ".";
        qmhost::OpenHostLibraries(L_, &context_);
        g_moduleManager = &qmhost::ModuleManagerInstance();
        g_vectorFunctionRef = 0;  // a reference into an earlier state means nothing here

        ScriptObject* library = host_->NewTable();
        for (std::size_t i = 0; i < kNavLibraryTable.count; ++i)
            library->SetField(kNavLibraryTable.methods[i].name, kNavLibraryTable.methods[i].function);
        const char* directions[] = {"NORTH", "SOUTH", "EAST", "WEST", "NORTHEAST", "NORTHWEST", "SOUTHEAST", "SOUTHWEST"};
        for (int d = 0; d < 8; ++d) library->SetField(directions[d], static_cast<double>(d));
        host_->SetGlobal("nav", library);
        library->Release();
        // The module's own method tables, as start-up registers them.
        SetMethods("Nav", NAV_TYPE_ID, kNavMethodTable, nullptr);
        SetMethods("Node", NODE_TYPE_ID, kNodeMethodTable, kNodeEqualFunction);
    }
    void TearDown() override {
        // As the close of a state does: the Navs the chunks made go with it.
        FreeScriptNavs();
        if (g_vectorFunctionRef) host_->FreeRef(g_vectorFunctionRef);
        g_vectorFunctionRef = 0;
        delete host_;
        lua_close(L_);
    }

    void SetTable(const char* global, const Entry* entries, std::size_t count) {
        ScriptObject* table = host_->NewTable();
        for (std::size_t i = 0; i < count; ++i) table->SetField(entries[i].name, entries[i].function);
        host_->SetGlobal(global, table);
        table->Release();
    }
    void SetMethods(const char* type, int typeId, const MethodTable& table, NativeFunction eq) {
        ScriptObject* meta = host_->FindMetaTable(type, typeId);
        ScriptObject* methods = host_->NewTable();
        for (std::size_t i = 0; i < table.count; ++i) methods->SetField(table.methods[i].name, table.methods[i].function);
        meta->SetField("__index", methods);
        if (eq) meta->SetField("__eq", eq);
        methods->Release();
        meta->Release();
    }

    // Runs a chunk with a small `eq` helper; the error text, empty on success.
    std::string Run(const std::string& code) {
        const std::string chunk =
            "local function eq(a, b, what) if a ~= b then error((what or 'value') .. ': expected ' .. "
            "tostring(b) .. ', got ' .. tostring(a), 2) end end\n"
            "local up = Vector(0, 0, 1)\n" +
            code;
        if (luaL_loadstring(L_, chunk.c_str()) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            std::string error = lua_tostring(L_, -1);
            lua_pop(L_, 1);
            return error;
        }
        return "";
    }

    lua_State* L_ = nullptr;
    qmhost::LuaScriptHost* host_ = nullptr;
    qmhost::HostContext context_;
};
