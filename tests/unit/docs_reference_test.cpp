// docs/scripting.md documents exactly what start-up registers: every entry
// heading names a function of the nav library or a Nav or Node method, and
// every registered function has an entry. A renamed, added or dropped method
// fails here until the reference follows.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "module/registration.h"

namespace {

struct Documented {
    std::set<std::string> library, navMethods, nodeMethods;
};

// Names from the "### " entry headings; a heading may name several, as in
// "### Nav:SetStart(node), Nav:SetEnd(node)".
Documented ReadReference() {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/docs/scripting.md");
    EXPECT_TRUE(in.good()) << "docs/scripting.md not found";
    Documented found;
    const std::regex name(R"((nav\.|Nav:|Node:)([A-Za-z_]+)\()");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) != 0) continue;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), name); it != std::sregex_iterator(); ++it) {
            const std::string kind = (*it)[1], method = (*it)[2];
            (kind == "nav." ? found.library : kind == "Nav:" ? found.navMethods : found.nodeMethods).insert(method);
        }
    }
    return found;
}

std::set<std::string> Registered(const MethodTable& table) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < table.count; ++i) names.insert(table.methods[i].name);
    return names;
}

void ExpectSame(const std::set<std::string>& registered, const std::set<std::string>& documented, const char* what) {
    for (const std::string& n : registered) EXPECT_TRUE(documented.count(n)) << what << n << " is not documented";
    for (const std::string& n : documented)
        EXPECT_TRUE(registered.count(n)) << what << n << " is documented but not registered";
}

}  // namespace

TEST(ScriptingReference, DocumentsEveryRegisteredFunctionAndNothingElse) {
    const Documented documented = ReadReference();
    ExpectSame(Registered(kNavLibraryTable), documented.library, "nav.");
    ExpectSame(Registered(kNavMethodTable), documented.navMethods, "Nav:");
    ExpectSame(Registered(kNodeMethodTable), documented.nodeMethods, "Node:");
    EXPECT_GT(kNavMethodTable.count + kNodeMethodTable.count, 40u);
}
